// Known folders on Windows: ProgramData and the user's roaming and local
// application-data folders from the shell's known-folder API. The service
// asks the API, not the variable ProgramData: a service's environment need
// not name the folder the users' programs see (under Wine it names
// C:\users\Public), and the service, the window and the command line must
// meet in one configuration directory. Tests point a run at folders of
// their own with OSTREL_PROGRAMDATA, XDG_CONFIG_HOME and XDG_CACHE_HOME.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/known_folders.h"
#include "platform/win32_windows.h"

namespace platform {

std::optional<std::string> Getenv(const std::string& name) {
  std::wstring wname = Widen(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return Narrow(value);
}

namespace {

std::string nonEmpty(const char* name) {
  auto v = Getenv(name);
  return v ? *v : std::string();
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) out = Narrow(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::string ProgramDataDir() {
  std::string v = nonEmpty("OSTREL_PROGRAMDATA");
  if (!v.empty()) return v;
  v = knownFolder(FOLDERID_ProgramData);
  return v.empty() ? "C:\\ProgramData" : v;
}

std::string UserConfigDir() {
  std::string v = nonEmpty("XDG_CONFIG_HOME");
  return v.empty() ? knownFolder(FOLDERID_RoamingAppData) : v;
}

std::string UserCacheDir() {
  std::string v = nonEmpty("XDG_CACHE_HOME");
  return v.empty() ? knownFolder(FOLDERID_LocalAppData) : v;
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::string s = Narrow(std::wstring_view(buf, n));
  while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

}  // namespace platform
