/*
 * Each folder comes from its environment variable when that is set and non-empty, else from HOME
 * or a fixed fallback.
 */
#include <cstdlib>

#include "platform/known_folders.h"

namespace platform {

std::optional<std::string> Getenv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {
// Unset and empty both give an empty string, so callers test only for empty.
std::string nonEmpty(const char* name) {
  auto v = Getenv(name);
  return v ? *v : std::string();
}
}  // namespace

std::string ProgramDataDir() {
  std::string v = nonEmpty("ProgramData");
  return v.empty() ? "/var/lib" : v;
}

std::string UserConfigDir() {
  std::string v = nonEmpty("XDG_CONFIG_HOME");
  if (!v.empty()) return v;
  std::string home = nonEmpty("HOME");
  // With HOME unset too the result is empty, never "/.config".
  return home.empty() ? "" : home + "/.config";
}

std::string UserCacheDir() {
  std::string v = nonEmpty("XDG_CACHE_HOME");
  if (!v.empty()) return v;
  std::string home = nonEmpty("HOME");
  return home.empty() ? "" : home + "/.cache";
}

std::string TempDir() {
  std::string v = nonEmpty("TMPDIR");
  return v.empty() ? "/tmp" : v;
}

}  // namespace platform
