// Hints from the CCC estimating system's own registry entries: values that
// mention EMS and name a drive or share path. Read through "reg.exe" with
// an argument list; where the tool does not exist the list is simply empty.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace discover {

// Runs a registry query tool with its arguments and gives its standard
// output; a failure of any kind adds nothing.
using RegistryQuery = std::function<base::Result<std::string>(const std::vector<std::string>& args)>;

// The kept lines in the order found, each at most once.
std::vector<std::string> RegistryHint();
std::vector<std::string> registryHintWith(const RegistryQuery& query);

}  // namespace discover
