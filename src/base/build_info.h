// The build version (a dotted date, "2026.10.08") and build commit (a short
// source revision, "99bc5ee"), fixed when the program is built.
#pragma once

#include <string_view>

namespace base {

std::string_view BuildVersion();
std::string_view BuildCommit();

}  // namespace base
