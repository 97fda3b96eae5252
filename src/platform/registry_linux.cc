/*
 * Linux has no registry, so every read reports the value as missing.
 */
#include "platform/registry.h"

namespace platform {

std::optional<std::string> ReadRegistryString(RegistryRoot, const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace platform
