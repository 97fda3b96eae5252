// The desktop window shell: one top-level window holding a web view whose
// page is answered in process, plus the single-instance rule (a second start
// in the same user session wakes the running one and ends).
//
//   auto shell = platform::NewDesktopShell();
//   auto st = shell->Run({.Title = "...", .Page = handler, .OnStartup = ...});
//
// Run owns the calling thread until the user or the program quits. The page
// handler runs off the window's thread, one request per task, so a slow reply
// never freezes the window. Every WindowContext operation may be called from
// any task; the shell moves it to the window's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace platform {

// One request of the web view, as the page sent it.
struct PageRequest {
  std::string method;  // "GET", "POST", ...
  std::string uri;     // the whole address, scheme and host included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct PageResponse {
  int status = 200;
  std::string reason;  // the status line's phrase ("Not Found"); may be empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using PageHandler = std::function<void(const PageRequest&, PageResponse&)>;

// A display as the shell reports it, in its own (logical) units.
struct Screen {
  int width = 0;
  int height = 0;
  bool current = false;  // the one holding the window
  bool primary = false;
};

struct Colour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

// The running window. Handed to OnStartup; valid until Run returns.
class WindowContext {
 public:
  virtual ~WindowContext() = default;
  virtual base::Result<std::vector<Screen>> Screens() = 0;
  virtual void SetSize(int width, int height) = 0;
  virtual void Centre() = 0;
  virtual void Unminimise() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetAlwaysOnTop(bool on) = 0;
  // Closes the window for good; Run returns soon after.
  virtual void Quit() = 0;
};

struct WindowOptions {
  std::string title;
  int width = 0, height = 0;
  int minWidth = 0, minHeight = 0;
  bool startHidden = false;
  bool hideOnClose = false;  // closing hides the window instead of quitting
  Colour background;
  // The scheme and host the page is served under ("ostrel://host/"). A web
  // view that serves its own pages only under web addresses (WebView2)
  // takes "https://host/" instead.
  std::string scheme;
  std::string host;
  PageHandler page;
  // The fixed id of the single-instance lock; empty means no lock.
  std::string instanceId;
  // Runs in the first instance when a second one starts.
  std::function<void()> onSecondInstance;
  std::function<void(WindowContext&)> onStartup;
  // The user's session is ending (on Linux: SIGTERM, SIGINT or SIGHUP);
  // none means the window quits.
  std::function<void()> onSessionEnd;
  // The display went away under the running window (its server ended or
  // the connection broke); the program ends with status 1 right after this
  // returns, so it should only say so and put its log in order. Never
  // called where the system has no such event.
  std::function<void()> onDisplayLost;
  std::string dataDir;  // the web view's own storage
  // Where a shell without a web view of its own (Windows without the
  // WebView2 runtime) shows the page: the panel's loopback address, opened
  // as a browser's application window of the given size, detached.
  std::string address;
  std::function<base::Outcome(const std::string& address, int width, int height)> openWindow;
  std::string icon;  // the window's icon, an ICO or PNG image; may be empty
  // One line saying how the page is shown where that can differ (the web
  // view's runtime, or why a browser window stands in), called on the
  // window's thread before onStartup; and, for a browser window that could
  // not be started at all, why, from the thread that asked to show it.
  std::function<void(const std::string& line)> onNote;
  // A page navigation answered as an attachment (Content-Disposition:
  // attachment) is a file for the user, as in a browser: the page stays,
  // the file goes into the user's Downloads folder under its own name (a
  // name already there gets " (1)", " (2)", ... before its extension), and
  // the user is told where it went or that it could not be saved. A
  // navigation of the loaded page answered with an error (status 400 and
  // above) keeps the page as well, and the user is told what failed: the
  // window has no way back. Either way this is then called on the window's
  // thread with one line for the log naming the file and the path, or the
  // reason. WebView2 and browsers save and show their downloads themselves
  // and call it only for a navigation answered with an error (WebView2).
  std::function<void(const std::string& line)> onDownload;
  bool dark = false;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;
  // Shows the window and runs until it quits. When another instance holds
  // the lock, wakes it and returns at once without a window. Fails when
  // there is no display or the lock cannot be taken or reached.
  virtual base::Outcome Run(const WindowOptions& options) = 0;
};

std::unique_ptr<DesktopShell> NewDesktopShell();

}  // namespace platform
