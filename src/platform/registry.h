// Reading one string value of the system registry, read only. Linux has no
// registry: every read there finds nothing.
#pragma once

#include <optional>
#include <string>

namespace platform {

enum class RegistryRoot { kLocalMachine, kCurrentUser };

// The string value `name` of `key` under root (an empty name reads the
// key's default value); none when the key or the value is missing, is not
// text or cannot be read.
std::optional<std::string> ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name);

}  // namespace platform
