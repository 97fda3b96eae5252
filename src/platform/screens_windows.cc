/*
 * Converts between the shell's 96-dpi units and each screen's own pixels to list screens, size
 * windows and place them. Screens walks every monitor with EnumDisplayMonitors and passes a local
 * accumulator through the LPARAM, so the callback can append each screen and mark the one that
 * holds the window. monitorDpi looks up the per-monitor query once, and dpiOf falls back to the
 * system scale when that query is absent or fails. Centre works purely in pixels, so it needs no
 * conversion.
 */
#include "platform/screens_windows.h"

#include "platform/handles_windows.h"

namespace platform::win {
namespace {

// GetDpiForMonitor lives in shcore.dll, which the programs do not import:
// it is looked up once, and the system's scale stands in without it.
using MonitorDpi = HRESULT(WINAPI*)(HMONITOR, int kind, UINT* x, UINT* y);

MonitorDpi monitorDpi() {
  // The lookup runs only on the first call, and the library is never freed here, so the pointer
  // stays usable for the rest of the process.
  static MonitorDpi f = [] {
    HMODULE m = LoadLibraryW(L"shcore.dll");
    return m ? reinterpret_cast<MonitorDpi>(reinterpret_cast<void*>(GetProcAddress(m, "GetDpiForMonitor"))) : nullptr;
  }();
  return f;
}

int dpiOf(HMONITOR m) {
  UINT x = 0, y = 0;
  // Kind 0 asks for the effective DPI, and a zero x is treated as a failure. At 150% scale x is
  // 144, so a monitor 2880 pixels wide reports 2880*96/144 = 1920 units.
  if (auto f = monitorDpi(); f && SUCCEEDED(f(m, 0 /* effective */, &x, &y)) && x > 0) return static_cast<int>(x);
  return static_cast<int>(GetDpiForSystem());
}

}  // namespace

int Dpi(HWND w) {
  // GetDpiForWindow gives 0 for a window it cannot resolve, and that case also falls back to the
  // system DPI.
  UINT d = w ? GetDpiForWindow(w) : 0;
  return d > 0 ? static_cast<int>(d) : static_cast<int>(GetDpiForSystem());
}

base::Result<std::vector<Screen>> Screens(HWND w) {
  struct acc {
    HMONITOR current;
    std::vector<Screen> screens;
  } a{w ? MonitorFromWindow(w, MONITOR_DEFAULTTONULL) : nullptr, {}};
  auto each = [](HMONITOR m, HDC, LPRECT, LPARAM lp) -> BOOL {
    auto* a = reinterpret_cast<acc*>(lp);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // Returning TRUE skips a monitor whose info cannot be read instead of ending the walk.
    if (!GetMonitorInfoW(m, &mi)) return TRUE;
    int dpi = dpiOf(m);
    Screen s;
    s.width = ToUnits(mi.rcMonitor.right - mi.rcMonitor.left, dpi);
    s.height = ToUnits(mi.rcMonitor.bottom - mi.rcMonitor.top, dpi);
    s.primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
    // a->current is null when the window is off every screen (MONITOR_DEFAULTTONULL), so no screen
    // is marked then.
    s.current = m == a->current;
    a->screens.push_back(s);
    return TRUE;
  };
  if (!EnumDisplayMonitors(nullptr, nullptr, each, reinterpret_cast<LPARAM>(&a)))
    return base::Fail(LastFail("EnumDisplayMonitors"));
  return a.screens;
}

void SetSize(HWND w, int width, int height) {
  int dpi = Dpi(w);
  SetWindowPos(w, nullptr, 0, 0, ToPixels(width, dpi), ToPixels(height, dpi),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Centre(HWND w) {
  RECT r;
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  if (!GetWindowRect(w, &r) || !GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &mi)) return;
  int ww = r.right - r.left, wh = r.bottom - r.top;
  // With a work area from 0 to 1920 and a window 1000 pixels wide, x = 460. A window wider than
  // the work area gets a negative offset and overhangs both sides equally.
  int x = mi.rcWork.left + ((mi.rcWork.right - mi.rcWork.left) - ww) / 2;
  int y = mi.rcWork.top + ((mi.rcWork.bottom - mi.rcWork.top) - wh) / 2;
  SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace platform::win
