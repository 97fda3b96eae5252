// One WebView2 web view filling a window of ours, whose page is answered in
// process. The web view is asked to hand over every request to the page's
// origin (its web-resource-requested filter on "ORIGIN/*"); each one is
// given to the page handler on a task of its own, and the handler's status,
// headers and body go back to the web view as the reply. Nothing reaches the
// network, and requests to any other address are left to the web view.
//
// Everything here runs on the window's thread, which must pump messages:
// WebView2 calls back on it, and the replies of the handler's tasks are
// brought back to it through a message-only window of the host's own.
// Windows only, and only where the WebView2 SDK was found.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <WebView2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/desktop_shell.h"

namespace platform::webview {

// The loader's entry point that makes a web view environment:
// CreateCoreWebView2EnvironmentWithOptions of WebView2Loader.dll, or a
// test's fake.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR dataFolder,
                                                   ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

struct HostOptions {
  std::string origin;   // "https://ostrel.localhost": the page, and every request served
  std::string dataDir;  // the web view's own storage
  PageHandler page;
  Colour background;
  bool dark = false;
  // A navigation to anything but the page itself answered with an error
  // (status 400 and above) would leave the window showing the error's text
  // with no way back: the web view is given "204 No Content" instead, which
  // keeps the page, and this is called on the window's thread, once the
  // reply is given, with the address and the error's body.
  std::function<void(const std::string& uri, const std::string& body)> refused;
};

class Host {
 public:
  // Called once on the window's thread: S_OK once the page is asked for,
  // else the failure and the step that failed ("environment", ...).
  using Done = std::function<void(HRESULT hr, const std::string& step)>;

  // Starts making the web view inside parent; done tells how it went.
  Host(CreateEnvironment create, HWND parent, HostOptions options, Done done);
  // Closes the web view and waits for the handler's tasks still running
  // (their replies are dropped).
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The parent's client area changed size.
  void Fit();
  void SetVisible(bool visible);
  // The parent got the keyboard focus: the page takes it.
  void Focus();
  // The parent moved (the web view places its pop-ups by it).
  void Moved();

  struct state;

 private:
  std::shared_ptr<state> st_;
};

}  // namespace platform::webview
