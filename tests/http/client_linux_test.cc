/*
 * Runs the Linux HTTP client end to end against an in-process fake backend. Each test builds a
 * Request, sends it through a fresh NewClient()->Do with per-call limits, and checks the result or
 * error alongside what the fake recorded. Fake replies are set up with Script before the request,
 * and Requests and Count read back what arrived. TLS requests trust the fake's CA only while a
 * TrustTestCa is alive, and error messages are checked in the form Method "url": reason.
 */
#include "http/client.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "fakebackend/fake_backend.h"

namespace http {
namespace {

using fakebackend::FakeBackend;
using fakebackend::Reply;

// Points the client's root store at the test CA for the test's lifetime.
struct TrustTestCa {
  // Overwrite flag 1 replaces any value already set; the destructor unsets the variable rather
  // than restoring an earlier one.
  TrustTestCa() { setenv("SSL_CERT_FILE", FakeBackend::CaFile().c_str(), 1); }
  ~TrustTestCa() { unsetenv("SSL_CERT_FILE"); }
};

TEST(Client, SendsBodyAndHeadersAndReadsTheReply) {
  FakeBackend fake;
  Request req;
  req.method = "PUT";
  req.url = fake.BaseUrl() + "/bucket/a.xml?sig=1";
  req.headers.Set("Content-Type", "application/xml");
  std::string body = "<a/>";
  req.body = body;
  req.hasBody = true;
  size_t progressed = 0;
  bool finished = false;
  // Nonzero n adds bytes sent; n == 0 marks the end of the body. The comma expression gives the
  // second arm a numeric value so the conditional compiles.
  req.onBodyProgress = [&](size_t n) { n ? progressed += n : (finished = true, 0u); };
  auto r = NewClient()->Do(req, {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->statusText, "200 OK");
  EXPECT_FALSE(r->headers.Get("date").empty());
  EXPECT_EQ(progressed, body.size());
  EXPECT_TRUE(finished);
  auto recs = fake.Requests();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].body, "<a/>");
  EXPECT_EQ(recs[0].query, "sig=1");
  // "4" is the size of "<a/>"; an empty Expect means no Expect header reached the fake.
  EXPECT_EQ(recs[0].Header("Content-Length"), "4");
  EXPECT_EQ(recs[0].Header("Content-Type"), "application/xml");
  EXPECT_EQ(recs[0].Header("Expect"), "");
}

TEST(Client, VerifiesCertificatesAgainstTheConfiguredRoots) {
  FakeBackend fake({.tls = true});
  Request req;
  req.method = "HEAD";
  req.url = fake.BaseUrl() + "/v1/ingest/bms/00";
  {
    // Trust lasts only for this block, so the request after it runs against the system roots
    // alone.
    TrustTestCa trust;
    auto r = NewClient()->Do(req, {});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->status, 401);  // unsigned pre-check: reached the backend
  }
  auto r = NewClient()->Do(req, {});  // the system roots do not know the test CA
  ASSERT_FALSE(r);
  // Only the prefix is fixed: the method as "Head" and the quoted URL; the port and the reason
  // vary.
  EXPECT_TRUE(r.error().Message().starts_with("Head \"https://127.0.0.1:")) << r.error().Message();
}

TEST(Client, StopsAtOnceWhenCancelled) {
  FakeBackend fake;
  // The 3000 ms delay against the 2500 ms bound shows the cancel hook is polled while waiting;
  // stop flips after 50 ms.
  fake.Script("GET /slow", Reply{.status = 200, .delayMs = 3000});
  const base::Error cancelled = base::Error::Sentinel("context canceled");
  std::atomic<bool> stop{false};
  Request req;
  req.url = fake.BaseUrl() + "/slow?token=secret";
  req.cancelled = [&]() -> std::optional<base::Error> {
    if (stop) return cancelled;
    return std::nullopt;
  };
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop = true;
  });
  auto start = std::chrono::steady_clock::now();
  auto r = NewClient()->Do(req, {});
  auto took = std::chrono::steady_clock::now() - start;
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(cancelled));
  // The query "token=secret" appears as "?..." so the token stays out of the message.
  EXPECT_EQ(r.error().Message(), "Get \"" + fake.BaseUrl() + "/slow?...\": context canceled");
  EXPECT_LT(took, std::chrono::milliseconds(2500));
}

TEST(Client, TimeLimits) {
  FakeBackend fake;
  // One scripted delay for each of the two requests below.
  fake.Script("PUT /slow", Reply{.status = 200, .delayMs = 3000});
  fake.Script("PUT /slow", Reply{.status = 200, .delayMs = 3000});
  Request req;
  req.method = "PUT";
  req.url = fake.BaseUrl() + "/slow";
  req.body = "x";
  req.hasBody = true;
  // A 100 ms header limit against a 3000 ms delay must trip the header timeout; the second call
  // uses the overall timeout instead.
  auto r = NewClient()->Do(req, {.responseHeaderTimeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout));
  EXPECT_NE(r.error().Message().find("awaiting response headers"), std::string::npos);
  r = NewClient()->Do(req, {.timeout = std::chrono::milliseconds(100)});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrTimeout));
}

TEST(Client, RedirectsOnlyAsAllowedAndNeverDownToHttp) {
  FakeBackend plain;
  FakeBackend secure({.tls = true});
  TrustTestCa trust;
  plain.Script("POST /a", Reply{.status = 307, .headers = {{"Location", plain.BaseUrl() + "/b"}}});
  Request req;
  req.method = "POST";
  req.url = plain.BaseUrl() + "/a";
  req.body = "signed body";
  req.hasBody = true;
  // With default options the 307 is returned as is and /b is never asked for.
  auto r = NewClient()->Do(req, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 307);
  EXPECT_EQ(plain.Count("POST", "/b"), 0u);

  plain.Script("POST /a", Reply{.status = 307, .headers = {{"Location", plain.BaseUrl() + "/b"}}});
  // With maxRedirects 3 the POST body is sent again to /b, which has no script and answers 404.
  r = NewClient()->Do(req, {.maxRedirects = 3});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 404);  // followed to /b, body sent again
  auto recs = plain.Requests();
  EXPECT_EQ(recs.back().path, "/b");
  EXPECT_EQ(recs.back().body, "signed body");

  // An https origin pointing to plain http: the plain fake's request count must not grow. Whether
  // Do fails or returns the 307 is left open.
  secure.Script("POST /a", Reply{.status = 307, .headers = {{"Location", plain.BaseUrl() + "/b"}}});
  req.url = secure.BaseUrl() + "/a";
  size_t before = plain.Requests().size();
  r = NewClient()->Do(req, {.maxRedirects = 3});
  EXPECT_FALSE(r && r->status == 404);
  EXPECT_EQ(plain.Requests().size(), before);
}

TEST(Client, LoopbackNeverGoesThroughAProxy) {
  FakeBackend fake;
  // Both spellings are set so either one the client reads points at the closed port 9; the fake's
  // 404 shows the loopback request bypassed it.
  setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  Request req;
  req.url = fake.BaseUrl() + "/x";
  auto r = NewClient()->Do(req, {});
  unsetenv("HTTP_PROXY");
  unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->status, 404);
}

TEST(Client, KeepsAtMostMaxBodyBytes) {
  FakeBackend fake;
  fake.Script("GET /big", Reply{.status = 200, .body = std::string(100000, 'a')});
  Request req;
  req.url = fake.BaseUrl() + "/big";
  // Of 100000 bytes served, exactly the first 4096 are kept and the request still succeeds.
  auto r = NewClient()->Do(req, {.maxBody = 4096});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->body.size(), 4096u);
}

TEST(Client, HandsTheBodyToASinkWithinMaxBody) {
  FakeBackend fake;
  fake.Script("GET /big", Reply{.status = 200, .body = std::string(100000, 'a')});
  Request req;
  req.url = fake.BaseUrl() + "/big";
  size_t got = 0;
  int status = 0;
  req.onReplyBody = [&](int code, std::string_view data) {
    status = code;
    got += data.size();
    return true;
  };
  // A sink receives the body up to maxBody (70001 of 100000 bytes), and r->body stays empty.
  auto r = NewClient()->Do(req, {.maxBody = 70001});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(got, 70001u);
  EXPECT_TRUE(r->body.empty());

  // A sink that cannot keep the bytes fails the request.
  req.onReplyBody = [](int, std::string_view) { return false; };
  EXPECT_FALSE(NewClient()->Do(req, {}));
}

TEST(Client, RefusesOtherSchemes) {
  Request req;
  req.url = "ftp://127.0.0.1/x";
  auto r = NewClient()->Do(req, {});
  ASSERT_FALSE(r);
  // Method defaults to GET, hence "Get"; the scheme is refused before any connection.
  EXPECT_EQ(r.error().Message(), "Get \"ftp://127.0.0.1/x\": unsupported protocol scheme \"ftp\"");
}

}  // namespace
}  // namespace http
