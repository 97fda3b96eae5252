#include "platform/browser_window_windows.h"

#include "platform/screens_windows.h"
#include "platform/win32_windows.h"

namespace platform::win {
namespace {

// A browser takes a few seconds to put up its window; a second start in
// that time would open a second window.
constexpr auto kStartGrace = std::chrono::seconds(15);

struct findByTitle {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK matchTitle(HWND w, LPARAM lp) {
  auto* f = reinterpret_cast<findByTitle*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId() || GetWindow(w, GW_OWNER) != nullptr) return TRUE;
  wchar_t text[256];
  int n = GetWindowTextW(w, text, static_cast<int>(std::size(text)));
  if (n > 0 && f->title == std::wstring_view(text, static_cast<size_t>(n))) {
    f->found = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BrowserWindow::BrowserWindow(const WindowOptions& o, HWND own, UINT quit)
    : o_(o), own_(own), quit_(quit), width_(o.width), height_(o.height) {}

base::Result<std::vector<Screen>> BrowserWindow::Screens() { return win::Screens(find()); }

void BrowserWindow::SetSize(int width, int height) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    width_ = width;
    height_ = height;
  }
  if (HWND w = find()) win::SetSize(w, width, height);
}

void BrowserWindow::Centre() {
  if (HWND w = find()) win::Centre(w);  // a new window opens where the browser puts it
}

void BrowserWindow::Unminimise() {
  if (HWND w = find(); w && IsIconic(w)) ShowWindow(w, SW_RESTORE);
}

void BrowserWindow::Show() {
  if (HWND w = find()) {
    ShowWindow(w, IsIconic(w) ? SW_RESTORE : SW_SHOW);
    SetForegroundWindow(w);
    return;
  }
  open();
}

void BrowserWindow::Hide() {
  if (HWND w = find()) ShowWindow(w, SW_HIDE);
}

void BrowserWindow::SetAlwaysOnTop(bool on) {
  if (HWND w = find())
    SetWindowPos(w, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void BrowserWindow::Quit() {
  if (HWND w = find()) PostMessageW(w, WM_CLOSE, 0, 0);
  PostMessageW(own_, quit_, 0, 0);
}

HWND BrowserWindow::find() {
  findByTitle f{Widen(o_.title), nullptr};
  EnumWindows(matchTitle, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

void BrowserWindow::open() {
  int width, height;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto now = std::chrono::steady_clock::now();
    if (started_ && now - startedAt_ < kStartGrace) return;
    started_ = true;
    startedAt_ = now;
    width = width_;
    height = height_;
  }
  if (!o_.openWindow || o_.address.empty()) return;
  base::Outcome opened = o_.openWindow(o_.address, width, height);
  if (opened) return;
  // Nothing could be started (no browser, not even the system's handler for
  // web addresses): the user would see nothing at all, so they are told,
  // with the address that still works, and so is the log.
  if (o_.onNote) o_.onNote("could not open the panel: " + opened.error().Message() + "; it is at " + o_.address);
  const std::string text = "The window could not be opened: no web browser could be started on this PC.\n\n"
                           "The panel is at " + o_.address +
                           "\nOpen that address in a web browser on this PC, or contact Pemberlin support.";
  MessageBoxW(nullptr, Widen(text).c_str(), Widen(o_.title).c_str(), MB_OK | MB_ICONWARNING | MB_SETFOREGROUND);
}

}  // namespace platform::win
