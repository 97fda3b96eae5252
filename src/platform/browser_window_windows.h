// The page shown without a web view of our own: an application window of
// the installed Chromium-family browser on the panel's loopback address
// (WindowOptions::openWindow starts it). The window is the browser's; it is
// found by its title to show, hide, size and raise it, and the browser is
// started again when the user has closed that window. Windows only.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>

#include "platform/desktop_shell.h"

namespace platform::win {

class BrowserWindow : public WindowContext {
 public:
  // quit is posted to own when the window is to close for good.
  BrowserWindow(const WindowOptions& o, HWND own, UINT quit);

  base::Result<std::vector<Screen>> Screens() override;
  void SetSize(int width, int height) override;
  void Centre() override;
  void Unminimise() override;
  void Show() override;
  void Hide() override;
  void SetAlwaysOnTop(bool on) override;
  // The page needs this program's panel, so its window closes with it.
  void Quit() override;

 private:
  HWND find();
  void open();

  const WindowOptions& o_;
  HWND own_;
  UINT quit_;
  std::mutex mu_;
  int width_, height_;
  bool started_ = false;
  std::chrono::steady_clock::time_point startedAt_;
};

}  // namespace platform::win
