/*
 * Tests the panel's address helpers and request guards. splitHostPort and parseIP parse listen
 * addresses and IP literals, and isOwnOrigin decides whether an Origin or Referer URL names the
 * panel's own listen address or the desktop window's page. sameOrigin applies that test to a
 * request's headers and refuses form content types. guard, guardMutations and loopbackOnly wrap
 * handlers with these checks. Most cases use kOwn as the panel's address.
 */
#include "web/guard.h"

#include <gtest/gtest.h>

#include "web/address.h"

namespace web {
namespace {

// An IPv6 host must be bracketed and a port is always required, though the host may be empty.
// Errors are prefixed with "address ADDR: ".
TEST(Address, SplitHostPort) {
  struct Case {
    const char* addr;
    const char* host;  // null: fails with err
    const char* err;
  } cases[] = {
      {"127.0.0.1:8733", "127.0.0.1", ""},
      {"[::1]:0", "::1", ""},
      {":0", "", ""},
      {"127.0.0.1", nullptr, "address 127.0.0.1: missing port in address"},
      {"::1:80", nullptr, "address ::1:80: too many colons in address"},
      {"[::1:80", nullptr, "address [::1:80: missing ']' in address"},
      {"[::1]", nullptr, "address [::1]: missing port in address"},
  };
  for (const auto& c : cases) {
    auto got = splitHostPort(c.addr);
    if (c.host) {
      ASSERT_TRUE(got.has_value()) << c.addr << ": " << got.error().Message();
      EXPECT_EQ(got->first, c.host) << c.addr;
    } else {
      ASSERT_FALSE(got.has_value()) << c.addr;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
  // Hosts containing a colon are bracketed.
  EXPECT_EQ(joinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(joinHostPort("127.0.0.1", "80"), "127.0.0.1:80");
}

TEST(Address, LoopbackLiterals) {
  struct Case {
    const char* text;
    bool ip, loopback;
  } cases[] = {
      {"127.0.0.1", true, true},     {"127.255.0.9", true, true},   {"::1", true, true},
      {"0:0:0:0:0:0:0:1", true, true}, {"::ffff:127.0.0.1", true, true}, {"128.0.0.1", true, false},
      {"0.0.0.0", true, false},      {"::", true, false},           {"fe80::1", true, false},
      {"127.0.0.01", false, false},  {"127.0.0", false, false},     {"127.0.0.1.", false, false},
      {"256.0.0.1", false, false},   {"1:::1", false, false},       {"localhost", false, false},
      {"", false, false},            {"1:2:3:4:5:6:7:8:9", false, false},
  };
  for (const auto& c : cases) {
    auto ip = parseIP(c.text);
    EXPECT_EQ(ip.has_value(), c.ip) << c.text;
    if (ip) {
      EXPECT_EQ(isLoopbackIP(*ip), c.loopback) << c.text;
    }
  }
}

constexpr std::string_view kOwn = "127.0.0.1:8733";

TEST(Guard, OwnOrigins) {
  struct Case {
    const char* url;
    bool own;
  } cases[] = {
      {"http://127.0.0.1:8733", true},
      {"http://127.0.0.1:8733/#settings", true},
      {"ostrel://ostrel.localhost", true},  // the desktop window's page
      {"ostrel://ostrel.localhost/", true},
      {"http://127.0.0.1:8734", false},  // another local program's page
      {"http://127.0.0.1", false},
      {"https://127.0.0.1:8733", false},
      {"http://localhost:8733", true},  // the name reaches 127.0.0.1 too
      {"http://localhost:8733/#settings", true},
      {"http://localhost:8734", false},
      {"http://localhost", false},
      {"http://LOCALHOST:8733", false},
      {"http://127.0.0.2:8733", false},
      {"http://[::1]:8733", false},  // not where the panel listens
      {"http://ostrel.localhost", false},
      {"ostrel://ostrel.localhost:80", false},
      {"http://user@127.0.0.1:8733", false},
      {"http://evil.example", false},
      {"null", false},
      {"http://%zz", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOwnOrigin(c.url, kOwn), c.own) << c.url;
  EXPECT_TRUE(isOwnOrigin("http://127.0.0.1", "127.0.0.1:80")) << "a default port goes unsaid";
  EXPECT_TRUE(isOwnOrigin("http://[::1]:5", "[::1]:5"));
  // localhost also matches a panel listening on [::1].
  EXPECT_TRUE(isOwnOrigin("http://localhost:5", "[::1]:5"));
  EXPECT_FALSE(isOwnOrigin("http://127.0.0.1:5", "[::1]:5"));
  // localhost names neither 127.0.0.2 nor anything but 127.0.0.1 and ::1.
  EXPECT_TRUE(isOwnOrigin("http://127.0.0.2:5", "127.0.0.2:5"));
  EXPECT_FALSE(isOwnOrigin("http://localhost:5", "127.0.0.2:5"));
}

// No remoteAddr is set, which the guards treat as an in-process request.
Request post(Pairs headers) { return Request{.method = "POST", .path = "/api/x", .headers = std::move(headers)}; }

// A request with no Origin or Referer passes, and a Referer is used only when there is no Origin.
// A form Content-Type (text/plain, url-encoded or multipart) is refused even beside an own Origin,
// whatever its letter case or leading spaces; application/json is not.
TEST(Guard, SameOrigin) {
  struct Case {
    const char* what;
    Pairs headers;
    bool same;
  } cases[] = {
      {"no headers at all", {}, true},
      {"the panel's own origin", {{"Origin", "http://127.0.0.1:8733"}}, true},
      {"the window's page", {{"Origin", "ostrel://ostrel.localhost"}}, true},
      {"another loopback port", {{"Origin", "http://127.0.0.1:9999"}}, false},
      {"localhost on another port", {{"Origin", "http://localhost:1"}}, false},
      {"localhost on the panel's port", {{"Origin", "http://localhost:8733"}}, true},
      {"referer only, localhost", {{"Referer", "http://localhost:8733/"}}, true},
      {"a form type comes first", {{"Content-Type", "Text/Plain; charset=utf-8"}, {"Origin", "http://127.0.0.1:8733"}}, false},
      {"url-encoded form", {{"Content-Type", " application/x-www-form-urlencoded"}}, false},
      {"multipart form", {{"Content-Type", "multipart/form-data; boundary=x"}}, false},
      {"JSON from the page", {{"Content-Type", "application/json"}, {"Origin", "http://127.0.0.1:8733"}}, true},
      {"another machine", {{"Origin", "http://192.168.1.5:8733"}}, false},
      {"the word null", {{"Origin", "null"}}, false},
      {"referer only, foreign", {{"Referer", "http://evil.example/page"}}, false},
      {"referer only, another port", {{"Referer", "http://127.0.0.1:8080/page"}}, false},
      {"referer only, own", {{"Referer", "http://127.0.0.1:8733/#settings"}}, true},
      {"origin wins over referer", {{"Origin", "http://evil.example"}, {"Referer", "http://127.0.0.1:8733/"}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sameOrigin(post(c.headers), kOwn), c.same) << c.what;
}

// WebView2 serves the window's page under https://ostrel.localhost: its own
// in process, anyone's when it comes through the listener.
TEST(Guard, TheWindowsWebAddressCountsOnlyInProcess) {
  struct Case {
    const char* what;
    Pairs headers;
    const char* peer;
    bool same;
  } cases[] = {
      {"the page, in process", {{"Origin", "https://ostrel.localhost"}}, "", true},
      {"referer, in process", {{"Referer", "https://ostrel.localhost/#settings"}}, "", true},
      {"the same origin through the listener", {{"Origin", "https://ostrel.localhost"}}, "127.0.0.1", false},
      {"plain http, in process", {{"Origin", "http://ostrel.localhost"}}, "", false},
      {"another port, in process", {{"Origin", "https://ostrel.localhost:8443"}}, "", false},
      {"a longer name, in process", {{"Origin", "https://ostrel.localhost.evil.example"}}, "", false},
      {"with a user, in process", {{"Origin", "https://x@ostrel.localhost"}}, "", false},
  };
  for (const auto& c : cases) {
    Request r = post(c.headers);
    r.remoteAddr = c.peer;
    EXPECT_EQ(sameOrigin(r, kOwn), c.same) << c.what;
  }
}

// The inner handler always answers 405 "GET or POST", so its body and the call count show whether
// it was reached. guard refuses any non-POST with 405 "POST required" before testing the origin.
// guardMutations lets GET through from anywhere and tests the origin of other methods such as PUT,
// and a refusal is 403.
TEST(Guard, Wrappers) {
  int calls = 0;
  HandlerFunc inner = [&](const Request&, Response& res) {
    calls++;
    writeError(res, 405, "GET or POST");
  };
  auto g = guard(inner, std::string(kOwn));
  auto gm = guardMutations(inner, std::string(kOwn));
  const Pairs foreign = {{"Origin", "http://127.0.0.1:8080"}};
  const Pairs own = {{"Origin", "http://127.0.0.1:8733"}};
  struct Case {
    const char* what;
    HandlerFunc* h;
    const char* method;
    Pairs headers;
    int status;
    const char* body;
    int calls;
  } cases[] = {
      {"GET of a guarded route, before any origin test", &g, "GET", foreign, 405, "POST required\n", 0},
      {"foreign POST", &g, "POST", foreign, 403, "refused: this request did not come from the panel\n", 0},
      {"own POST", &g, "POST", own, 405, "GET or POST\n", 1},
      {"GET of settings from anywhere", &gm, "GET", foreign, 405, "GET or POST\n", 1},
      {"foreign PUT of settings", &gm, "PUT", foreign, 403, "refused: this request did not come from the panel\n", 0},
      {"own PUT of settings reaches the handler", &gm, "PUT", own, 405, "GET or POST\n", 1},
  };
  for (const auto& c : cases) {
    // Reset so that each row counts only its own calls.
    calls = 0;
    Request req{.method = c.method, .path = "/api/x", .headers = c.headers};
    Response res;
    (*c.h)(req, res);
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.body, c.body) << c.what;
    EXPECT_EQ(calls, c.calls) << c.what;
  }
}

TEST(Guard, LoopbackOnly) {
  auto h = loopbackOnly([](const Request&, Response& res) { res.body = "ok"; });
  struct Case {
    const char* host;
    const char* peer;
    bool passes;
  } cases[] = {
      {"127.0.0.1:8733", "127.0.0.1", true},
      {"localhost:8733", "127.0.0.1", true},
      {"[::1]:8733", "::1", true},
      {"ostrel.localhost", "", true},
      {"", "", true},  // in process
      {"evil.example:8733", "127.0.0.1", false},  // a name rebound to loopback
      {"127.0.0.1:8733", "192.168.1.9", false},
  };
  for (const auto& c : cases) {
    Request req{.method = "GET", .path = "/api/state", .remoteAddr = c.peer};
    // Leaves the Host header out when the row's host is empty.
    if (*c.host) req.headers.emplace_back("Host", c.host);
    Response res;
    h(req, res);
    EXPECT_EQ(res.body == "ok", c.passes) << c.host << " from " << c.peer;
    if (!c.passes) {
      EXPECT_EQ(res.status, 403);
    }
  }
}

}  // namespace
}  // namespace web
