// The window program over the real Windows shell, with a fake WebView2 in
// place of the runtime: the web view is sent to the shell's own host, its
// page and every request it makes there are answered in process by the
// panel (the page's own origin may change settings, another site may not),
// the panel's loopback address is not among what it serves, and the log
// names the runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "connect.h"
#include "platform/desktop_shell_windows.h"
#include "platform/webview_fake_windows.h"
#include "storetest/env.h"
#include "storetest/eventually.h"
#include "storetest/temp_dir.h"
#include "testing/fake_tray.h"
#include "web/guard.h"

namespace window {
namespace {

std::wstring header(platform::fake::Response* r, const std::wstring& name) {
  std::wstring block = L"\r\n" + r->headers + L"\r\n";
  size_t at = block.find(L"\r\n" + name + L": ");
  if (at == std::wstring::npos) return L"";
  at += name.size() + 4;
  return block.substr(at, block.find(L"\r\n", at) - at);
}

TEST(EmbeddedProgram, ThePanelAnswersTheWebViewInProcess) {
  storetest::TempDir dir;
  storetest::ScopedEnv settings("OSTREL_CONFIG_DIR", dir / "settings"), key("OSTREL_MACHINE_KEY", dir / "machine.key");
  platform::fake::ResetRuntime();
  platform::fake::Runtime& rt = platform::fake::TheRuntime();
  auto shell = platform::NewWindowsShell([] {
    return base::Result<platform::webview::Engine>(
        platform::webview::Engine{platform::fake::CreateEnvironment(), "120.0.2210.91"});
  });
  platform::FakeTray tray;
  std::ostringstream out, err;
  Deps d{*shell, tray, nullptr, dir / "config", dir / "cache", dir / "tmp", out, err, false};
  int rc = -1;
  std::thread program([&] { rc = Main({}, d); });
  tray.AwaitMenu(3);
  ASSERT_TRUE(storetest::Eventually([&] { return !rt.Navigations().empty(); }));
  EXPECT_EQ(rt.Navigations(), (std::vector<std::wstring>{L"https://ostrel.localhost/"}));

  auto page = rt.Request(L"GET", L"https://ostrel.localhost/");
  ASSERT_TRUE(page) << "the page's own address is not served";
  ASSERT_TRUE(storetest::Eventually([&] { return page->completed(); }));
  ASSERT_NE(page->response(), nullptr);
  EXPECT_EQ(page->response()->status, 200);
  EXPECT_EQ(page->response()->reason, L"OK");
  EXPECT_EQ(header(page->response(), L"Content-Type"), L"text/html; charset=utf-8");
  EXPECT_NE(page->response()->body.find("<title>Halvern Torvik Connect</title>"), std::string::npos);

  // A change from the page itself is taken, body and all; the same from
  // another site is refused.
  auto post = [&](const wchar_t* origin) {
    auto a = rt.Request(L"POST", L"https://ostrel.localhost/api/settings",
                        {{L"Origin", origin}, {L"Content-Type", L"application/json"}}, "{\"everyMinutes\":15}");
    EXPECT_TRUE(a && storetest::Eventually([&] { return a->completed(); }));
    return a;
  };
  auto own = post(L"https://ostrel.localhost");
  ASSERT_TRUE(own && own->response());
  EXPECT_EQ(own->response()->status, 200) << own->response()->body;
  EXPECT_NE(own->response()->body.find("\"everyMinutes\":15"), std::string::npos) << own->response()->body;
  EXPECT_EQ(config::Load(dir / "config").config.Interval.D(), std::chrono::minutes(15));
  auto foreign = post(L"https://example.com");
  ASSERT_TRUE(foreign && foreign->response());
  EXPECT_EQ(foreign->response()->status, 403);
  EXPECT_NE(foreign->response()->body.find(web::kForeignRequest), std::string::npos) << foreign->response()->body;

  // The web view is never sent to the listener.
  EXPECT_FALSE(rt.Request(L"GET", L"http://127.0.0.1/api/state"));

  tray.Choose("Close window");
  program.join();
  EXPECT_EQ(rc, 0) << err.str();
  EXPECT_NE(out.str().find("\nweb view: WebView2 runtime 120.0.2210.91\n"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace window
