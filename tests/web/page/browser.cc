#include "browser.h"

#include <httplib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/encoding.h"
#include "base/json_writer.h"
#include "platform/tool_runner.h"
#include "storetest/free_port.h"

#ifndef _WIN32
extern char** environ;
#endif

namespace pagetest {
std::string JsString(std::string_view text) {
  base::JsonWriter w;
  w.String(text);
  return w.str();
}

#ifdef _WIN32
// The browser is the Linux machine's own: with_chromedriver.sh starts its
// chromedriver beside Wine and names it, and that browser opens the panels
// this program serves on 127.0.0.1 inside Wine.
base::Result<std::unique_ptr<Browser>> Browser::Start() {
  const char* driver = std::getenv("OSTREL_WEBDRIVER_PORT");
  const char* chromium = std::getenv("OSTREL_CHROMIUM");
  if (!driver || !*driver || !chromium || !*chromium)
    return base::Fail("no chromedriver beside Wine (run through tests/web/page/with_chromedriver.sh, with the "
                      "Debian packages chromium and chromium-driver)");
  std::unique_ptr<Browser> b(new Browser());
  b->port_ = std::atoi(driver);
  std::string browserPath = chromium;
#else
base::Result<std::unique_ptr<Browser>> Browser::Start() {
  auto driver = platform::LookPath("chromedriver");
  if (!driver) return base::Fail("chromedriver is not installed (Debian package chromium-driver)");
  auto chromium = platform::LookPath("chromium");
  if (!chromium) return base::Fail("chromium is not installed (Debian package chromium)");

  std::unique_ptr<Browser> b(new Browser());
  b->port_ = storetest::freePort();
  std::string portArg = "--port=" + std::to_string(b->port_);
  std::vector<char*> argv = {const_cast<char*>("chromedriver"), portArg.data(), const_cast<char*>("--silent"), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, driver->c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return base::Fail("chromedriver does not start");
  b->driverPid_ = pid;
  std::string browserPath = *chromium;
#endif

  // The driver answers its status once it listens.
  httplib::Client c("127.0.0.1", b->port_);
  bool up = false;
  for (int i = 0; i < 200 && !up; i++) {
    auto r = c.Get("/status");
    up = r && r->status == 200;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!up) return base::Fail("chromedriver did not come up");

  std::string caps = R"({"capabilities":{"alwaysMatch":{"browserName":"chrome","goog:chromeOptions":{"binary":)" +
                     JsString(browserPath) +
                     R"(,"args":["--headless=new","--no-sandbox","--disable-gpu","--disable-dev-shm-usage",)"
                     R"("--window-size=1200,900","--no-first-run","--disable-extensions"]}}}})";
  auto v = b->command("POST", "/session", caps);
  if (!v) return base::Fail(base::Wrap(v.error(), "starting a browser session"));
  const base::JsonValue* id = v->Find("sessionId");
  if (!id) return base::Fail("starting a browser session: no session id");
  b->session_ = *id->GetString();
  return b;
}

Browser::~Browser() {
  if (!session_.empty()) (void)command("DELETE", "/session/" + session_, "");
#ifndef _WIN32
  if (driverPid_ > 0) {
    kill(driverPid_, SIGTERM);
    int status = 0;
    waitpid(driverPid_, &status, 0);
  }
#endif
}

base::Result<base::JsonValue> Browser::command(const std::string& method, const std::string& path,
                                               const std::string& body) {
  httplib::Client c("127.0.0.1", port_);
  c.set_read_timeout(60, 0);
  httplib::Result r = method == "DELETE" ? c.Delete(path.c_str())
                      : method == "GET"  ? c.Get(path.c_str())
                                         : c.Post(path.c_str(), body, "application/json");
  if (!r) return base::Fail("webdriver " + path + ": no answer");
  auto doc = base::ParseJson(r->body);
  if (!doc) return base::Fail("webdriver " + path + ": " + r->body.substr(0, 300));
  const base::JsonValue* value = doc->Find("value");
  if (r->status != 200) return base::Fail("webdriver " + path + ": " + r->body.substr(0, 500));
  return value ? *value : base::JsonValue();
}

base::Outcome Browser::Go(const std::string& url) {
  auto v = command("POST", "/session/" + session_ + "/url", "{\"url\":" + JsString(url) + "}");
  if (!v) return base::Fail(v.error());
  return {};
}

base::Outcome Browser::Resize(int width, int height) {
  auto v = command("POST", "/session/" + session_ + "/window/rect",
                   "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) + "}");
  if (!v) return base::Fail(v.error());
  return {};
}

base::Result<base::JsonValue> Browser::Run(const std::string& body) {
  return command("POST", "/session/" + session_ + "/execute/sync",
                 "{\"script\":" + JsString(body) + ",\"args\":[]}");
}

std::string Browser::Text(const std::string& body) {
  auto v = Run(body);
  if (!v || v->type() != base::JsonValue::Type::kString) return "";
  return *v->GetString();
}

bool Browser::WaitFor(const std::string& expression, int millis) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
  for (;;) {
    auto v = Run("return !!(" + expression + ");");
    if (v && v->type() == base::JsonValue::Type::kBool && *v->GetBool()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

base::Result<base::JsonValue> Browser::devtools(const std::string& cmd, const std::string& params) {
  return command("POST", "/session/" + session_ + "/goog/cdp/execute",
                 "{\"cmd\":" + JsString(cmd) + ",\"params\":" + params + "}");
}

namespace {

// Replaces the page's Date by one whose clock stands at the instant; dates
// of given instants, parsing and formatting stay the browser's own.
std::string clockScript(int64_t unixMillis) {
  const std::string at = std::to_string(unixMillis);
  return "(() => { const Real = window.__realDate || Date; window.__realDate = Real;"
         " function Fixed(...a) { if (!new.target) return new Real(" + at + ").toString();"
         " return a.length ? new Real(...a) : new Real(" + at + "); }"
         " Fixed.prototype = Real.prototype; Fixed.now = () => " + at + ";"
         " Fixed.parse = Real.parse; Fixed.UTC = Real.UTC; window.Date = Fixed; })();";
}

}  // namespace

base::Outcome Browser::UseRealClock() {
  if (!clockScript_.empty()) {
    auto v = devtools("Page.removeScriptToEvaluateOnNewDocument", "{\"identifier\":" + JsString(clockScript_) + "}");
    if (!v) return base::Fail(v.error());
    clockScript_.clear();
  }
  auto v = Run("if (window.__realDate) window.Date = window.__realDate;");
  if (!v) return base::Fail(v.error());
  return {};
}

base::Outcome Browser::SetClock(int64_t unixMillis) {
  if (auto st = UseRealClock(); !st) return st;
  const std::string script = clockScript(unixMillis);
  auto v = devtools("Page.addScriptToEvaluateOnNewDocument", "{\"source\":" + JsString(script) + "}");
  if (!v) return base::Fail(v.error());
  const base::JsonValue* id = v->Find("identifier");
  if (!id || id->type() != base::JsonValue::Type::kString) return base::Fail("the browser gave the clock script no id");
  clockScript_ = *id->GetString();
  if (auto r = Run(script); !r) return base::Fail(r.error());
  return {};
}

void Browser::ShotIfAsked(const std::string& name) {
  const char* dir = std::getenv("OSTREL_PAGE_SHOTS");
  if (!dir || !*dir) return;
  auto v = command("GET", "/session/" + session_ + "/screenshot", "");
  if (!v || v->type() != base::JsonValue::Type::kString) return;
  auto png = base::Base64Decode(*v->GetString());
  if (!png) return;
  std::ofstream(std::string(dir) + "/" + name + ".png", std::ios::binary) << *png;
}

Browser* Shared(std::string* why) {
  static std::string reason;
  static std::unique_ptr<Browser> shared = [] {
    auto b = Browser::Start();
    if (!b) {
      reason = b.error().Message();
      return std::unique_ptr<Browser>();
    }
    return std::move(*b);
  }();
  *why = reason;
  return shared.get();
}

}  // namespace pagetest
