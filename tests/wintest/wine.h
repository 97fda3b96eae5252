// Whether this Windows test program runs under Wine rather than Windows:
// for the few cases where Wine is known to differ, which then skip and say
// that only real Windows can confirm them. Windows only.
#pragma once

#include <windows.h>

namespace wintest {

inline bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace wintest
