// The window of our own with the embedded web view (WebView2) filling it:
// sizes in the shell's units at the screen's scale, a minimum size, the
// page's background colour, a dark title bar, the program's icon, and
// closing that hides it when asked. Every operation may be called from any
// task: each is posted to the window's thread. Windows only, and only where
// the WebView2 SDK was found.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "platform/desktop_shell.h"
#include "platform/webview_host_windows.h"

namespace platform::webview {

class Window : public WindowContext {
 public:
  // Makes the window (not yet shown) and starts its web view with create.
  // Once the web view is ready or has failed, ready is posted to own; then
  // Failed tells which. quit is posted to own when the window is to close
  // for good. Call on the thread that runs the message loop.
  static std::unique_ptr<Window> Open(const WindowOptions& o, CreateEnvironment create, HWND own, UINT ready,
                                      UINT quit);
  ~Window() override;

  // Empty once the web view is ready; else why it could not be made.
  std::string Failed() const { return failed_; }
  HWND Handle() const { return w_; }

  base::Result<std::vector<Screen>> Screens() override;
  void SetSize(int width, int height) override;
  void Centre() override;
  void Unminimise() override;
  void Show() override;
  void Hide() override;
  void SetAlwaysOnTop(bool on) override;
  void Quit() override;

 private:
  Window(const WindowOptions& o, HWND own, UINT ready, UINT quit) : o_(o), own_(own), ready_(ready), quit_(quit) {}
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void settle(HRESULT hr, const std::string& step);
  // Tells the user in a dialog of the window, and the log in a line, that a
  // link of the page was answered with an error.
  void tellRefused(const std::string& uri, const std::string& why);

  const WindowOptions& o_;
  HWND own_;
  UINT ready_, quit_;
  HWND w_ = nullptr;
  HBRUSH background_ = nullptr;
  std::unique_ptr<Host> host_;
  bool settled_ = false;
  std::string failed_;
};

}  // namespace platform::webview
