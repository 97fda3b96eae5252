#include <windows.h>

#include <cstdlib>

#include "platform/console.h"

namespace platform {
namespace {

UINT codePageBefore = 0;

bool isConsole(DWORD which) {
  HANDLE h = GetStdHandle(which);
  DWORD mode = 0;
  return h && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

}  // namespace

void UseUtf8Console() {
  if (!isConsole(STD_OUTPUT_HANDLE) && !isConsole(STD_ERROR_HANDLE)) return;
  const UINT before = GetConsoleOutputCP();
  if (before == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
  // The console outlives this process (the shop's command prompt): it gets
  // its own code page back.
  if (codePageBefore == 0) {
    codePageBefore = before;
    std::atexit([] { SetConsoleOutputCP(codePageBefore); });
  }
}

}  // namespace platform
