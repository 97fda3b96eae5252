// The notification-area icon through Shell_NotifyIconW. A hidden window of
// the icon's own, on the thread that runs Run, receives the icon's mouse
// messages and the calls from other tasks, which are posted to it; what is
// set before the window exists is applied when it does.

#include <windows.h>
#include <shellapi.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/tray.h"
#include "platform/tray_windows.h"
#include "platform/handles_windows.h"

namespace platform {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;  // the icon's mouse messages
constexpr UINT kApply = WM_APP + 2;        // state changed: apply it
constexpr UINT kEnd = WM_APP + 3;
constexpr UINT kIconId = 1;
constexpr UINT_PTR kRetryTimer = 1;  // the shell was not ready for the icon
constexpr wchar_t kClass[] = L"OstrelNotificationIcon";

// The image of the ICO file nearest the small icon size, as an icon handle.
HICON iconFrom(const std::string& ico) {
  const auto* b = reinterpret_cast<const unsigned char*>(ico.data());
  auto u16 = [&](size_t at) { return static_cast<unsigned>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](size_t at) { return static_cast<size_t>(u16(at) | (u16(at + 2) << 16)); };
  if (ico.size() < 6 || u16(0) != 0 || u16(2) != 1) return nullptr;
  int want = GetSystemMetrics(SM_CXSMICON);
  size_t count = u16(4), best = SIZE_MAX;
  int bestDiff = 1 << 30;
  for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    size_t at = 6 + 16 * i;
    int side = b[at] == 0 ? 256 : b[at];
    int diff = side >= want ? side - want : (want - side) * 4;  // rather scale down than up
    if (diff < bestDiff) {
      bestDiff = diff;
      best = i;
    }
  }
  if (best == SIZE_MAX) return nullptr;
  size_t size = u32(6 + 16 * best + 8), offset = u32(6 + 16 * best + 12);
  if (offset > ico.size() || size > ico.size() - offset) return nullptr;
  return CreateIconFromResourceEx(const_cast<unsigned char*>(b + offset), static_cast<DWORD>(size), TRUE,
                                  0x00030000, want, want, LR_DEFAULTCOLOR);
}

class windowsTray : public Tray {
 public:
  ~windowsTray() override { Quit(); }

  void Run(std::function<void()> onReady) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return;
    }
    HWND w = win::HiddenWindow(kClass, windowProc, this);
    if (w == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      hwnd_ = w;
      if (ended_) PostMessageW(w, kEnd, 0, 0);  // Quit came while the window was made
    }
    apply();
    if (onReady) onReady();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  void SetIcon(std::string_view image) override {
    change([&] { image_ = std::string(image); iconChanged_ = true; });
  }
  void SetTooltip(const std::string& text) override { change([&] { tooltip_ = text; }); }
  void OnLeftClick(std::function<void()> action) override { change([&] { click_ = std::move(action); }); }
  void AddMenuItem(const std::string& label, const std::string&, std::function<void()> action) override {
    // Menus of this system have no tooltips of their own.
    change([&] { menu_.push_back({label, std::move(action)}); });
  }
  void AddSeparator() override { change([&] { menu_.push_back({}); }); }

  void Quit() override {
    HWND w;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return;
      ended_ = true;
      w = hwnd_;
    }
    if (w) PostMessageW(w, kEnd, 0, 0);
  }

  TrayAccepted Accepted() {
    std::lock_guard<std::mutex> lock(mu_);
    return accepted_;
  }

 private:
  struct item {
    std::string label;  // empty for a separator
    std::function<void()> action;
  };

  template <class F>
  void change(F f) {
    HWND w;
    {
      std::lock_guard<std::mutex> lock(mu_);
      f();
      w = hwnd_;
    }
    if (w) PostMessageW(w, kApply, 0, 0);
  }

  // On the icon's thread: brings the system's icon up to date.
  void apply() {
    NOTIFYICONDATAW nid{};
    bool add;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (iconChanged_ || !icon_) {
        HICON fresh = image_.empty() ? nullptr : iconFrom(image_);
        if (fresh) {
          if (icon_ && ownIcon_) DestroyIcon(icon_);
          icon_ = fresh;
          ownIcon_ = true;
        } else if (!icon_) {
          icon_ = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION, in its wide form
          ownIcon_ = false;
        }
        iconChanged_ = false;
      }
      nid.cbSize = sizeof nid;
      nid.hWnd = hwnd_;
      nid.uID = kIconId;
      nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
      nid.uCallbackMessage = kIconMessage;
      nid.hIcon = icon_;
      std::wstring tip = Widen(tooltip_);
      tip.resize(std::min<size_t>(tip.size(), std::size(nid.szTip) - 1));
      std::memcpy(nid.szTip, tip.c_str(), (tip.size() + 1) * sizeof(wchar_t));
      add = !accepted_.added;
    }
    BOOL ok = Shell_NotifyIconW(add ? NIM_ADD : NIM_MODIFY, &nid);
    if (!ok && add) SetTimer(nid.hWnd, kRetryTimer, 1000, nullptr);
    if (ok && add) KillTimer(nid.hWnd, kRetryTimer);
    std::lock_guard<std::mutex> lock(mu_);
    if (ok) {
      accepted_.added = true;
      accepted_.tooltip = tooltip_;
    }
  }

  // The taskbar was made anew (the shell restarted): the icon must be added
  // again.
  void readd() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      accepted_.added = false;
    }
    apply();
  }

  void showMenu(HWND w) {
    std::vector<item> menu;
    {
      std::lock_guard<std::mutex> lock(mu_);
      menu = menu_;
    }
    if (menu.empty()) return;
    HMENU m = CreatePopupMenu();
    for (size_t i = 0; i < menu.size(); ++i) {
      if (menu[i].label.empty()) AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
      else AppendMenuW(m, MF_STRING, i + 1, Widen(menu[i].label).c_str());
    }
    POINT p;
    GetCursorPos(&p);
    SetForegroundWindow(w);  // so that the menu closes when the user clicks elsewhere
    UINT chosen = TrackPopupMenu(m, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, p.x, p.y, 0, w, nullptr);
    DestroyMenu(m);
    if (chosen >= 1 && chosen <= menu.size() && menu[chosen - 1].action) menu[chosen - 1].action();
  }

  void end(HWND w) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = w;
    nid.uID = kIconId;
    Shell_NotifyIconW(NIM_DELETE, &nid);
    {
      std::lock_guard<std::mutex> lock(mu_);
      accepted_.added = false;
      hwnd_ = nullptr;
      if (icon_ && ownIcon_) DestroyIcon(icon_);
      icon_ = nullptr;
    }
    DestroyWindow(w);
    PostQuitMessage(0);
  }

  static LRESULT CALLBACK windowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    win::KeepOwner(w, msg, lp);
    auto* self = win::Owner<windowsTray>(w);
    if (self == nullptr) return DefWindowProcW(w, msg, wp, lp);
    static const UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    if (msg == taskbarCreated) {
      self->readd();
      return 0;
    }
    switch (msg) {
      case WM_TIMER:
        if (wp == kRetryTimer) self->apply();
        return 0;
      case kApply:
        self->apply();
        return 0;
      case kEnd:
        self->end(w);
        return 0;
      case kIconMessage:
        if (LOWORD(lp) == WM_LBUTTONUP) {
          std::function<void()> click;
          {
            std::lock_guard<std::mutex> lock(self->mu_);
            click = self->click_;
          }
          if (click) click();
        } else if (LOWORD(lp) == WM_RBUTTONUP || LOWORD(lp) == WM_CONTEXTMENU) {
          self->showMenu(w);
        }
        return 0;
      default:
        return DefWindowProcW(w, msg, wp, lp);
    }
  }

  std::mutex mu_;
  HWND hwnd_ = nullptr;
  bool ended_ = false;
  std::string image_;
  bool iconChanged_ = false;
  HICON icon_ = nullptr;
  bool ownIcon_ = false;
  std::string tooltip_;
  std::function<void()> click_;
  std::vector<item> menu_;
  TrayAccepted accepted_;
};

}  // namespace

std::unique_ptr<Tray> NewTray() { return std::make_unique<windowsTray>(); }

TrayAccepted AcceptedBySystem(Tray& tray) { return static_cast<windowsTray&>(tray).Accepted(); }

}  // namespace platform
