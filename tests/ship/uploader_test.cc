#include "ship/uploader.h"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "fakebackend/fake_backend.h"
#include "storetest/silent_listener.h"

namespace ship {
namespace {

using fakebackend::FakeBackend;
using fakebackend::Reply;
using namespace std::chrono_literals;

Uploader mustNew(Target t) {
  auto u = Uploader::New(std::move(t));
  EXPECT_TRUE(u) << u.error().Message();
  return std::move(*u);
}

TEST(Uploader, NewRefusesBadAddresses) {
  struct Case {
    std::string url;
    bool insecure;
    std::string message;  // "" : accepted
  } cases[] = {
      {"  ", false, "no upload URL"},
      {"https://a b/", false, "upload URL: parse \"https://a b/\": invalid character \" \" in URL"},
      {"http://127.0.0.1/x", false,
       "refusing to upload over plain http; use https, or pass the insecure flag if this is a local test endpoint"},
      {"http://127.0.0.1/x", true, ""},
      {"ftp://host/x", true, "upload URL scheme \"ftp\" is not http or https"},
      {"https://store.example/bucket", false, ""},
  };
  for (const Case& c : cases) {
    auto u = Uploader::New({.URL = c.url, .Insecure = c.insecure});
    if (c.message.empty()) {
      EXPECT_TRUE(u) << c.url;
    } else {
      ASSERT_FALSE(u) << c.url;
      EXPECT_EQ(u.error().Message(), c.message);
    }
  }
}

TEST(Uploader, PutsWithTypeByNameAndAppendsCleanNames) {
  FakeBackend fake;
  struct Case {
    std::string name;
    bool append;
    std::string contentType;
    std::string wantPath;
    std::string wantType;
  } cases[] = {
      {"A1.xml", false, "", "/drop", "application/xml"},
      {"A1.XML", false, "", "/drop", "text/plain; charset=utf-8"},
      {"A1.html", false, "", "/drop", "text/html; charset=utf-8"},
      {"r.json", false, "", "/drop", "application/json"},
      {"notes.txt", false, "", "/drop", "text/plain; charset=utf-8"},
      {"A1.XML", false, "application/xml", "/drop", "application/xml"},
      {"Main-St.-Shop-2/A1.xml", true, "", "/drop/Main-St.-Shop-2/A1.xml", "application/xml"},
      {"./x//../A1.xml", true, "", "/drop/A1.xml", "application/xml"},
  };
  for (const Case& c : cases) {
    Uploader up = mustNew(
        {.URL = fake.BaseUrl() + "/drop?X-Sig=abc", .AppendName = c.append, .ContentType = c.contentType, .Insecure = true});
    Result r;
    auto st = up.Upload(base::Context::Background(), c.name, "<doc/>", &r);
    ASSERT_TRUE(st) << c.name << ": " << st.error().Message();
    auto rec = fake.Requests().back();
    EXPECT_EQ(rec.method, "PUT");
    EXPECT_EQ(rec.path, c.wantPath) << c.name;
    EXPECT_EQ(rec.query, "X-Sig=abc") << c.name;  // the full address is used
    EXPECT_EQ(rec.Header("Content-Type"), c.wantType) << c.name;
    EXPECT_EQ(rec.body, "<doc/>");
    EXPECT_EQ(r.URL, fake.BaseUrl() + c.wantPath + "?...");
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Bytes, 6);
    EXPECT_EQ(r.Raw, 6);
  }
}

// The address's path comes escaped as written; only the name is escaped on
// the way in, so an escape of the address is never escaped twice.
TEST(AppendToPath, EscapesTheNameAndKeepsTheAddressEscapes) {
  struct Case {
    std::string url, name, want;
  } cases[] = {
      {"http://h/shop%20files/in/", "A1.xml", "http://h/shop%20files/in/A1.xml"},
      {"http://h/drop", "a b.xml", "http://h/drop/a%20b.xml"},
      {"http://h/50%25/", "x%y.xml", "http://h/50%25/x%25y.xml"},
      {"https://h/a%2Fb/?sig=1%2B2", "pc/E1.xml", "https://h/a%2Fb/pc/E1.xml?sig=1%2B2"},
      {"http://h", "E1.xml", "http://h/E1.xml"},
  };
  for (const Case& c : cases) EXPECT_EQ(AppendToPath(c.url, c.name), c.want) << c.url << " + " << c.name;
}

TEST(Uploader, AnEscapedAddressPathIsUploadedToAsWritten) {
  FakeBackend fake;
  Uploader up = mustNew({.URL = fake.BaseUrl() + "/shop%20files/in/", .AppendName = true, .Insecure = true});
  Result r;
  auto st = up.Upload(base::Context::Background(), "pc/E1.xml", "<doc/>", &r);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(r.URL, fake.BaseUrl() + "/shop%20files/in/pc/E1.xml");
  EXPECT_EQ(fake.Requests().back().path, "/shop%20files/in/pc/E1.xml");
}

TEST(Uploader, FailureRecordsKeepStatusBodyAndRetryAfter) {
  FakeBackend fake;
  Uploader up = mustNew({.URL = fake.BaseUrl() + "/up", .Insecure = true});
  struct Case {
    int status;
    std::string retryAfter;
    std::string body;
    bool terminal;
    base::Duration after;
  } cases[] = {
      {503, "120", "", false, 2min}, {404, "", "", true, 0s},   {408, "", "", false, 0s},
      {429, " 7 ", "", false, 7s},   {400, "-3", "", true, 0s}, {500, "soon", "", false, 0s},
  };
  for (const Case& c : cases) {
    Reply reply{.status = c.status, .body = c.body};
    if (!c.retryAfter.empty()) reply.headers.push_back({"Retry-After", c.retryAfter});
    fake.Script("PUT /up", reply);
    Result r;
    auto st = up.Upload(base::Context::Background(), "doc.xml", "x", &r);
    ASSERT_FALSE(st);
    const StatusError* se = st.error().As<StatusError>();
    ASSERT_NE(se, nullptr) << c.status;
    EXPECT_EQ(se->Status, c.status);
    EXPECT_EQ(Terminal(st.error()), c.terminal) << c.status;
    EXPECT_EQ(RetryAfter(st.error()), c.after) << c.status;
    EXPECT_EQ(r.Status, c.status);  // the result is there for failing replies too
  }
  fake.Script("PUT /up", Reply{.status = 502, .body = "  " + std::string(600, 'e') + "\n"});
  auto st = up.Upload(base::Context::Background(), "doc.xml", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "uploading doc.xml: 502 Bad Gateway: " + std::string(512, 'e') + "...");
  EXPECT_EQ(st.error().As<StatusError>()->Body.size(), 600u);
  // A storage echoing the signed address it refused: the text keeps neither
  // its password nor its signature.
  fake.Script("PUT /up", Reply{.status = 403, .body = "<URL>https://ops:S3cretPW@s.example/b?Signature=5ig</URL>"});
  st = up.Upload(base::Context::Background(), "doc.xml", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "uploading doc.xml: 403 Forbidden: <URL>https://xxxxx@s.example/b?...</URL>");
}

TEST(Uploader, SignsTheExactBodyBeforeSending) {
  FakeBackend fake;
  fake.Script("POST /up", Reply{.status = 201});
  std::string seen;
  Uploader up = mustNew({.URL = fake.BaseUrl() + "/up",
                         .Insecure = true,
                         .Method = "POST",
                         .Sign = [&](http::Request& req, std::string_view body) -> base::Outcome {
                           seen = std::string(body);
                           req.headers.Set("X-Signature", "sig");
                           return {};
                         }});
  ASSERT_TRUE(up.Upload(base::Context::Background(), "d.xml", "payload"));
  EXPECT_EQ(seen, "payload");
  EXPECT_EQ(fake.Requests().back().method, "POST");
  EXPECT_EQ(fake.Requests().back().Header("X-Signature"), "sig");

  Uploader bad = mustNew({.URL = fake.BaseUrl() + "/up", .Insecure = true, .Sign = [](http::Request&, std::string_view) {
                            return base::Outcome(base::Fail("no key"));
                          }});
  size_t before = fake.Requests().size();
  auto st = bad.Upload(base::Context::Background(), "d.xml", "payload");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "signing d.xml: no key");
  EXPECT_EQ(fake.Requests().size(), before);
}

// The time an upload took runs until the reply arrived; a body the server
// trickles afterwards is not part of it, though it is read whole.
TEST(Uploader, TookEndsWhenTheReplyArrives) {
  FakeBackend fake;
  fake.Script("PUT /slow-body", {.status = 200, .body = R"({"idempotent":false})", .trickleMs = 2000});
  Uploader up = mustNew({.URL = fake.BaseUrl() + "/slow-body", .Insecure = true});
  Result r;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(up.Upload(base::Context::Background(), "a.xml", "<a/>", &r));
  auto whole = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.Body, R"({"idempotent":false})");
  EXPECT_GE(whole, 1900ms);
  EXPECT_LT(r.Took, whole - 1s) << "took " << r.Took.count() << "ns of " << whole.count() << "ns";
}

TEST(Uploader, AbandonsABodyThatStopsMoving) {
  FakeBackend fake;
  fake.StallBody("PUT /stall", 64 * 1024, 20s);
  Uploader up = mustNew({.URL = fake.BaseUrl() + "/stall", .Timeout = 60s, .Stall = 200ms, .Insecure = true});
  std::string big(48 << 20, 'x');  // more than the socket buffers hold
  auto start = std::chrono::steady_clock::now();
  auto st = up.Upload(base::Context::Background(), "big.xml", big);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "uploading big.xml: no data moved for 200ms; connection appears dead");
  EXPECT_LT(took, 20s);  // long before the overall limit or the server's pause
}

TEST(Uploader, CountsASlowConnectionSetUpAsAStall) {
  // A listener that never accepts: the TCP handshake completes, TLS never does.
  storetest::SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/x";
  Uploader up = mustNew({.URL = url, .Timeout = 60s, .Stall = 200ms});
  auto st = up.Upload(base::Context::Background(), "a.xml", "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "uploading a.xml: no data moved for 200ms; connection appears dead");
}

TEST(Uploader, OverallLimitAndCallerCancellation) {
  FakeBackend fake;
  fake.Script("PUT /slow", Reply{.delayMs = 5000});
  Uploader up = mustNew({.URL = fake.BaseUrl() + "/slow", .Timeout = 150ms, .Insecure = true});
  auto st = up.Upload(base::Context::Background(), "a.xml", "x");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::DeadlineExceeded())) << st.error().Message();
  EXPECT_TRUE(st.error().Message().starts_with("uploading a.xml: Put \"")) << st.error().Message();

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  st = up.Upload(ctx, "a.xml", "x");
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(base::ContextCanceled()));
}

TEST(Uploader, GzipCompressesAndLabelsTheBody) {
  FakeBackend fake;
  Uploader up = mustNew({.URL = fake.BaseUrl() + "/z", .Gzip = true, .Insecure = true});
  Result r;
  std::string doc(10000, 'a');
  ASSERT_TRUE(up.Upload(base::Context::Background(), "a.json", doc, &r));
  EXPECT_EQ(fake.Requests().back().Header("Content-Encoding"), "gzip");
  EXPECT_EQ(r.Raw, 10000);
  EXPECT_LT(r.Bytes, 200);
  EXPECT_EQ(fake.Requests().back().body, doc);  // the server could decode it
}

TEST(RetryAfter, SecondsAndUnusableValues) {
  struct Case {
    std::string v;
    base::Duration want;
  } cases[] = {{"", 0s}, {"  ", 0s}, {"0", 0s}, {" 120 ", 120s}, {"-1", 0s}, {"1.5", 0s}, {"later", 0s},
               // No reply parks a document beyond the backoff's own longest wait.
               {"900", 15min}, {"901", 15min}, {"31536000", 15min}, {"99999999999999999999", 15min}};
  for (const Case& c : cases) EXPECT_EQ(ParseRetryAfter(c.v, 0), c.want) << c.v;
}

}  // namespace
}  // namespace ship

namespace ship {
namespace {

TEST(RetryAfter, HttpDates) {
  const int64_t now = 1700000000LL * 1000000000;
  EXPECT_EQ(ParseRetryAfter(fakebackend::HttpDate(1700000090), now), std::chrono::seconds(90));
  EXPECT_EQ(ParseRetryAfter("Tue Nov 14 22:14:20 2023", now), std::chrono::seconds(60));
  EXPECT_EQ(ParseRetryAfter(fakebackend::HttpDate(1699999000), now), std::chrono::seconds(0));  // past
  EXPECT_EQ(ParseRetryAfter(fakebackend::HttpDate(1700000000 + 86400 * 365), now), std::chrono::minutes(15));
}

}  // namespace
}  // namespace ship
