// The platform this binary was built for, in Go's names ("windows",
// "linux"; "amd64", "arm64"). `version` and the reports print these.
#pragma once

#include <string_view>

namespace platform {

constexpr std::string_view TargetOS() {
#if defined(_WIN32)
  return "windows";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

constexpr std::string_view TargetArch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "arm64";
#elif defined(__i386__) || defined(_M_IX86)
  return "386";
#else
  return "unknown";
#endif
}

// What program files end with: ".exe" on Windows, nothing elsewhere.
constexpr std::string_view ExecutableSuffix() {
#if defined(_WIN32)
  return ".exe";
#else
  return "";
#endif
}

// The window program's file, beside the agent program: "Halvern Torvik
// Connect.exe" on Windows, where Explorer shows it by that name; elsewhere
// "halvern-torvik-connect", a command name that a shell takes as it is (the
// desktop's menu entry shows the window's own name).
constexpr std::string_view WindowProgramFile() {
#if defined(_WIN32)
  return "Halvern Torvik Connect.exe";
#else
  return "halvern-torvik-connect";
#endif
}

// The toolchain that built the program ("g++ 12.2.0").
std::string_view Toolchain();

}  // namespace platform
