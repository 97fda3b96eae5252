// The Windows client against the real fake backend, which runs as a Linux
// program beside Wine (tests/fakebackend/with_fake.sh starts it and names
// its addresses in OSTREL_FAKE_URL, OSTREL_FAKE_TLS_URL and OSTREL_FAKE_CA).
// The fake is scripted over its control route. The TLS fake's CA is put
// in the machine's root store before the first test: the system reads that
// store once per process.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "http/client.h"
#include "http/winhttp_reason.h"
#include "winroot/trust_root.h"

namespace http {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct TrustTheFake : ::testing::Environment {
  void SetUp() override {
    if (std::string ca = env("OSTREL_FAKE_CA"); !ca.empty()) {
      ASSERT_EQ(winroot::TrustRoot(ca), "");
    }
  }
};
const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new TrustTheFake);

class WinClient : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = env("OSTREL_FAKE_URL");
    if (base_.empty()) GTEST_SKIP() << "no fake backend (run through tests/fakebackend/with_fake.sh)";
  }
  // Runs one command of the fake's command set; gives what it printed.
  std::string Control(const std::string& base, const std::string& line) {
    Request req;
    req.method = "POST";
    req.url = base + "/.control";
    req.body = line;
    req.hasBody = true;
    auto r = NewClient()->Do(req, {});
    EXPECT_TRUE(r && r->status == 200) << line;
    return r ? r->body : "";
  }
  std::string Control(const std::string& line) { return Control(base_, line); }
  std::string base_;
};

// The common failures read as the Linux build words them, not as numbers.
TEST(WinHttpReason, CommonFailuresAreWorded) {
  struct Case {
    uint32_t code;
    const char* want;
  } cases[] = {
      {12002, "i/o timeout"},
      {12007, "the host name backend.example cannot be resolved"},
      {11001, "the host name backend.example cannot be resolved"},
      {12029, "connection refused"},
      {10061, "connection refused"},
      {12030, "connection reset by peer"},
      {10054, "connection reset by peer"},
      {10060, "i/o timeout"},
      {10065, "no route to host"},
      {12017, "operation was canceled"},
      {12157, "the TLS handshake with backend.example failed"},
      {12175, "the server's certificate could not be verified"},
      {12045, "the server's certificate is signed by an authority this PC does not trust"},
      {12037, "the server's certificate has expired or is not valid yet (check this PC's date and time)"},
      {12038, "the server's certificate is not valid for backend.example"},
      {12170, "the server's certificate has been revoked"},
      {4242, "WinHTTP error 4242"},
  };
  for (const Case& c : cases) EXPECT_EQ(WinHttpReason(c.code, "backend.example"), c.want) << c.code;
}

// A secure failure is told apart by the flags WinHTTP reported before the
// error, which itself only says that the check failed; where several came,
// the first fault the Linux check would find names it. (Wine reports no
// flags, so this is where the flags are shown.)
TEST(WinHttpReason, SecureFailuresAreToldApartByTheirFlags) {
  constexpr uint32_t kRevFailed = 0x1, kInvalidCert = 0x2, kRevoked = 0x4, kInvalidCa = 0x8, kCnInvalid = 0x10,
                     kDateInvalid = 0x20, kWrongUsage = 0x40, kChannel = 0x80000000;
  const std::string expired = "the server's certificate has expired or is not valid yet (check this PC's date and time)";
  const std::string unknown = "the server's certificate is signed by an authority this PC does not trust";
  const std::string wrongHost = "the server's certificate is not valid for backend.example";
  const std::string revoked = "the server's certificate has been revoked";
  const std::string invalid = "the server's certificate could not be verified";
  struct Case {
    uint32_t code, flags;
    std::string want;
  } cases[] = {
      {12175, kDateInvalid, expired},
      {12175, kInvalidCa, unknown},
      {12175, kCnInvalid, wrongHost},
      {12175, kRevoked, revoked},
      {12175, kInvalidCert, invalid},
      {12175, kWrongUsage, invalid},
      {12175, kRevFailed, invalid},
      {12175, kChannel, "the TLS handshake with backend.example failed"},
      {12175, kCnInvalid | kDateInvalid, expired},
      {12175, kDateInvalid | kRevoked, revoked},
      {12175, kInvalidCa | kDateInvalid | kCnInvalid, unknown},
      {12157, kCnInvalid, wrongHost},
      {12045, kDateInvalid | kInvalidCa, unknown},
      // Flags belong to a secure failure only.
      {12029, kDateInvalid, "connection refused"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WinHttpReason(c.code, "backend.example", c.flags), c.want) << c.code << " flags " << std::hex << c.flags;
}

TEST_F(WinClient, SendsBodyAndHeadersAndReadsTheReply) {
  Request req;
  req.method = "PUT";
  req.url = base_ + "/bucket/a.xml?sig=1";
  req.headers.Set("Content-Type", "application/xml");
  std::string body(200000, 'b');  // several pieces
  req.body = body;
  req.hasBody = true;
  size_t progressed = 0;
  bool finished = false;
  req.onBodyProgress = [&](size_t n) { n ? progressed += n : (finished = true, 0u); };
  auto r = NewClient()->Do(req, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->statusText, "200 OK");
  EXPECT_FALSE(r->headers.Get("date").empty());
  EXPECT_EQ(r->body, R"({"ok":true})");
  EXPECT_EQ(progressed, body.size());
  EXPECT_TRUE(finished);
  std::string recs = Control("requests");
  EXPECT_NE(recs.find(R"("bytes":200000,"method":"PUT","path":"/bucket/a.xml")"), std::string::npos) << recs;

  req.method = "HEAD";
  req.hasBody = false;
  req.body = {};
  r = NewClient()->Do(req, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->body.empty());
}

TEST_F(WinClient, VerifiesCertificatesAgainstTheMachineRoots) {
  Request req;
  req.method = "HEAD";
  req.url = env("OSTREL_FAKE_TLS_URL") + "/v1/ingest/bms/00";
  auto r = NewClient()->Do(req, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 401);  // unsigned pre-check: reached the backend

  // The same fake with a CA the machine does not know is refused.
  req.url = env("OSTREL_FAKE_OTHER_TLS_URL") + "/v1/ingest/bms/00";
  r = NewClient()->Do(req, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("Head \"https://localhost:")) << r.error().Message();
}

TEST_F(WinClient, StopsAtOnceWhenCancelled) {
  Control("delay GET /slow 200 3000");
  const base::Error cancelled = base::Error::Sentinel("context canceled");
  std::atomic<bool> stop{false};
  Request req;
  req.url = base_ + "/slow?token=secret";
  req.cancelled = [&]() -> std::optional<base::Error> {
    if (stop) return cancelled;
    return std::nullopt;
  };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto r = NewClient()->Do(req, {});
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(cancelled));
  EXPECT_EQ(r.error().Message(), "Get \"" + base_ + "/slow?...\": context canceled");
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

// A reply slower than WinHTTP's own 30-second receive default arrives when
// the request's limits allow it, as the uploader's do (headers within five
// minutes, no overall limit on the request itself): here its headers come
// at once and its body 45 seconds later. (Wine holds only the body to the
// default, Windows the headers too; the limits set cover both.)
TEST_F(WinClient, AReplyWithinTheRequestsLimitsIsAwaitedPastThirtySeconds) {
  Control("trickle PUT /slow 200 45000 x");
  Request req;
  req.method = "PUT";
  req.url = base_ + "/slow";
  req.body = "x";
  req.hasBody = true;
  auto began = std::chrono::steady_clock::now();
  auto r = NewClient()->Do(req, {.responseHeaderTimeout = std::chrono::minutes(5)});
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(r) << r.error().Message() << " after " << std::chrono::duration_cast<std::chrono::seconds>(took).count()
                 << " s";
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "x");
  EXPECT_GE(took, std::chrono::seconds(44)) << "the reply came sooner than the fake was told to send it";
}

TEST_F(WinClient, TimeLimits) {
  Control("delay PUT /slow 200 3000");
  Control("delay PUT /slow 200 3000");
  Request req;
  req.method = "PUT";
  req.url = base_ + "/slow";
  req.body = "x";
  req.hasBody = true;
  auto r = NewClient()->Do(req, {.responseHeaderTimeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout));
  EXPECT_NE(r.error().Message().find("awaiting response headers"), std::string::npos);
  r = NewClient()->Do(req, {.timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout));
}

TEST_F(WinClient, RedirectsOnlyAsAllowedAndNeverDownToHttp) {
  Request req;
  req.method = "POST";
  req.url = base_ + "/a";
  req.body = "signed body";
  req.hasBody = true;
  Control("redirect POST /a 307 " + base_ + "/b");
  auto r = NewClient()->Do(req, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(Control("requests").find("\"path\":\"/b\""), std::string::npos);

  Control("redirect POST /a 307 /b");
  r = NewClient()->Do(req, {.maxRedirects = 3});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 404);  // followed to /b, body sent again
  EXPECT_NE(Control("requests").find(R"("bytes":11,"method":"POST","path":"/b")"), std::string::npos);

  std::string tls = env("OSTREL_FAKE_TLS_URL");
  Control(tls, "redirect POST /a 307 " + base_ + "/c");
  req.url = tls + "/a";
  r = NewClient()->Do(req, {.maxRedirects = 3});
  EXPECT_FALSE(r);
  EXPECT_EQ(Control("requests").find("\"path\":\"/c\""), std::string::npos);
}

TEST_F(WinClient, ProxyComesFromTheEnvironmentButNeverForLoopback) {
  // A proxy that does not exist: a request routed through it fails.
  _putenv_s("HTTP_PROXY", "http://127.0.0.1:9");
  Request req;
  req.url = base_ + "/x";
  auto r = NewClient()->Do(req, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 404);
  req.url = "http://backend.invalid/x";
  r = NewClient()->Do(req, {.timeout = std::chrono::seconds(5)});
  _putenv_s("HTTP_PROXY", "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("connection refused"), std::string::npos) << r.error().Message();
}

TEST_F(WinClient, KeepsAtMostMaxBodyBytesOrHandsThemToASink) {
  Control("big GET /big 200 100000");
  Request req;
  req.url = base_ + "/big";
  auto r = NewClient()->Do(req, {.maxBody = 4096});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body.size(), 4096u);

  Control("big GET /big 200 100000");
  size_t got = 0;
  int status = 0;
  req.onReplyBody = [&](int code, std::string_view data) {
    status = code;
    got += data.size();
    return true;
  };
  r = NewClient()->Do(req, {.maxBody = 70001});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got, 70001u);
  EXPECT_TRUE(r->body.empty());

  Control("big GET /big 200 100000");
  req.onReplyBody = [](int, std::string_view) { return false; };
  EXPECT_FALSE(NewClient()->Do(req, {}));
}

TEST_F(WinClient, RefusesOtherSchemes) {
  Request req;
  req.url = "ftp://127.0.0.1/x";
  auto r = NewClient()->Do(req, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

}  // namespace
}  // namespace http
