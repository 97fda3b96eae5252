/*
 * Reports the compiler that built the binary, from that compiler's predefined version macros.
 */
#include "platform/target.h"

namespace platform {

std::string_view Toolchain() {
#if defined(__clang__)
  return "clang++ " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "unknown toolchain";
#endif
}

}  // namespace platform
