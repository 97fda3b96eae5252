// Registry reads through RegGetValueW. Keys are opened in the native
// (64-bit) view; the 32-bit programs' keys are named by their "WOW6432Node" path.

#include <windows.h>

#include <vector>

#include "platform/registry.h"
#include "platform/handles_windows.h"

namespace platform {

namespace {

class keyHandle {
 public:
  keyHandle() = default;
  keyHandle(const keyHandle&) = delete;
  keyHandle& operator=(const keyHandle&) = delete;
  ~keyHandle() {
    if (h_) RegCloseKey(h_);
  }
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

}  // namespace

std::optional<std::string> ReadRegistryString(RegistryRoot root, const std::string& key, const std::string& name) {
  HKEY hive = root == RegistryRoot::kLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  keyHandle k;
  if (RegOpenKeyExW(hive, Widen(key).c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, k.out()) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring wname = Widen(name);
  const wchar_t* value = name.empty() ? nullptr : wname.c_str();
  // Expandable strings are expanded and then count as plain ones (asking
  // for them by their own type would need RRF_NOEXPAND).
  const DWORD flags = RRF_RT_REG_SZ;
  DWORD size = 0;
  if (RegGetValueW(k.get(), nullptr, value, flags, nullptr, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  for (int tries = 0; tries < 3; ++tries) {
    std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1);
    DWORD got = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    LSTATUS rc = RegGetValueW(k.get(), nullptr, value, flags, nullptr, buf.data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      continue;  // it grew in between
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    size_t chars = got / sizeof(wchar_t);
    while (chars > 0 && buf[chars - 1] == L'\0') --chars;
    return Narrow(std::wstring_view(buf.data(), chars));
  }
  return std::nullopt;
}

}  // namespace platform
