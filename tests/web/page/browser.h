// A headless Chromium driven over the WebDriver protocol (chromedriver on a
// loopback port), shared by every test of a suite. Scripts run in the page
// and hand back text; waits poll the page briefly until a condition holds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_read.h"

namespace pagetest {

class Browser {
 public:
  // Starts chromedriver and a headless browser session. Fails with a reason
  // when either program is missing or does not start.
  static base::Result<std::unique_ptr<Browser>> Start();
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  base::Outcome Go(const std::string& url);
  // Sets the size of the browser's window (the page's viewport follows).
  base::Outcome Resize(int width, int height);
  // Runs body as a function in the page; its return value as JSON text.
  base::Result<base::JsonValue> Run(const std::string& body);
  // Runs body as a function in the page and gives what it returned as text
  // (empty when it returned something else).
  std::string Text(const std::string& body);
  // Polls the expression until it is true; false after the allowance.
  bool WaitFor(const std::string& expression, int millis = 8000);
  // Stops the page's clock at the instant (Unix milliseconds): Date.now()
  // and new Date() give it from now on, in this page and in every page
  // opened later, until UseRealClock.
  base::Outcome SetClock(int64_t unixMillis);
  base::Outcome UseRealClock();
  // When OSTREL_PAGE_SHOTS names a folder, saves what the page shows now as
  // name + ".png" there, for a person to look at; otherwise does nothing.
  void ShotIfAsked(const std::string& name);

 private:
  Browser() = default;
  base::Result<base::JsonValue> command(const std::string& method, const std::string& path, const std::string& body);

  base::Result<base::JsonValue> devtools(const std::string& cmd, const std::string& params);

  int driverPid_ = -1;
  int port_ = 0;
  std::string session_;
  std::string clockScript_;  // the registered clock script's id; empty when none
};

// text as a JavaScript string literal, quotation marks included, for
// scripts that carry paths (a Windows path's backslashes among them).
std::string JsString(std::string_view text);

// The browser every test of this program shares, started on first use and
// closed at exit; null with the reason in *why when it cannot start.
Browser* Shared(std::string* why);

}  // namespace pagetest
