/*
 * Tests deliver::Client against a FakeBackend that records every request together with its
 * signature verdict and can be scripted to answer with chosen replies or pages. The fixture
 * registers one agent, builds a credential valid for 90 days and resets the process-wide server
 * clock offset. Send first checks with a HEAD to /v1/ingest/bms/<digest> and then POSTs the
 * document. The tests check how each reply is sorted into NotFromBackend, ErrNoLongerAccepted,
 * Rejection, auth::Refused or ship::StatusError. Probe, Have and ReportFailed, the backstop
 * timeout and the URL rules are also covered. Any test that shifts the clock offset puts it back.
 */
#include "deliver/client.h"

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include "base/json_writer.h"
#include "fakebackend/fake_backend.h"
#include "ship/uploader.h"

namespace deliver {
namespace {

using fakebackend::FakeBackend;
using fakebackend::Reply;
using namespace std::chrono_literals;

// Nanoseconds in one second, used with the Unix-nanosecond clock values.
constexpr int64_t kSec = 1000000000;
const std::string kDoc = "<VehicleDamageEstimateAddRq/>";

// Fails every HEAD as a broken network would; passes the rest on.
class FailingHead : public http::Client {
 public:
  // Gives a transport error for every HEAD and forwards all other methods to a real client, so
  // only the pre-check sees a network failure.
  base::Result<http::Response> Do(const http::Request& req, const http::Options& opts) override {
    if (req.method == "HEAD") return base::Fail("Head \"x\": connection reset by peer");
    return real_->Do(req, opts);
  }
  std::shared_ptr<http::Client> real_ = http::NewClient();
};

class Delivery : public ::testing::Test {
 protected:
  // The offset is global and the skew test changes it, so each test starts from zero. The
  // credential is issued now and expires in 90 days.
  void SetUp() override {
    auth::SetServerOffset(base::Duration(0));
    fake_.AddAgent("agt_1", "sekret");
    now_ = base::RealClock().NowUnixNanos();
    cred_ = auth::Credential{.Token = "agt_1", .Secret = "sekret", .ShopID = "shop-1",
                             .IssuedAt = base::Time::FromUnixNano(now_),
                             .Expires = base::Time::FromUnixNano(now_ + 90 * 86400 * kSec)};
  }
  Client client() {
    // The supplier reads cred_ on every call, so a test can change cred_ after the client is built
    // and the next request sees the change.
    auto c = Client::New(fake_.BaseUrl(), [this]() -> std::optional<auth::Credential> { return cred_; });
    EXPECT_TRUE(c) << c.error().Message();
    return *c;
  }
  void expectAllVerified() {
    // An empty verdict means the fake accepted the request's signature.
    for (const auto& r : fake_.Requests()) EXPECT_EQ(r.verdict, "") << r.method << " " << r.path;
  }
  FakeBackend fake_;
  std::optional<auth::Credential> cred_;
  int64_t now_ = 0;
};

// The pre-check's 200 is no proof (a maintenance page answers 200 as
// well): the upload goes, and the backend's receipt says it held it.
TEST_F(Delivery, AHeldDocumentIsKnownByTheBackendsReceipt) {
  // The fake already holds this digest, so Send reports Idempotent, yet it still makes exactly one
  // HEAD and one POST.
  fake_.Hold(auth::Digest(kDoc));
  auto r = client().Send(base::Context::Background(), "A1", kDoc);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_TRUE(r->Idempotent);
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(fake_.Count("HEAD", "/v1/ingest/bms/" + auth::Digest(kDoc)), 1u);
  EXPECT_EQ(fake_.Count("POST", "/v1/ingest/bms"), 1u);
  expectAllVerified();
}

// Something in front of the backend answering with its page or a bare
// success delivers nothing, whatever the status: no receipt, and neither a
// refusal of the sign-in nor a rejection of the document.
TEST_F(Delivery, RepliesFromInFrontOfTheBackendAreNoReceipt) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    int status;
  } cases[] = {
      {"maintenance page", [&] { fake_.SetMode(fakebackend::Mode::kMaintenance); }, 200},
      {"proxy block page", [&] { fake_.SetMode(fakebackend::Mode::kProxyBlock); }, 403},
      {"front's default site", [&] { fake_.SetMode(fakebackend::Mode::kNotFoundPage); }, 404},
      {"success without a receipt",
       [&] { fake_.Script("POST /v1/ingest/bms", Reply{.status = 200, .headers = {{"Content-Type", "text/plain"}}}); },
       200},
      {"page without its type", [&] { fake_.Script("POST /v1/ingest/bms", Reply{.status = 201, .body = "<HTML><body>hi"}); },
       201},
  };
  Client c = client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    // POSTs are counted before each case so the check below proves exactly one upload was tried.
    size_t posts = fake_.Count("POST", "/v1/ingest/bms");
    auto r = c.Send(base::Context::Background(), "A1.xml", kDoc);
    // Backend mode is restored before the assertions, so the next case starts from the real
    // backend.
    fake_.SetMode(fakebackend::Mode::kBackend);
    EXPECT_EQ(fake_.Count("POST", "/v1/ingest/bms"), posts + 1);
    ASSERT_FALSE(r) << "taken as delivered";
    // NotFromBackend carries the status of the reply that was not the backend's own answer.
    const NotFromBackend* nfb = r.error().As<NotFromBackend>();
    ASSERT_NE(nfb, nullptr) << r.error().Message();
    EXPECT_EQ(nfb->Status, k.status);
    // A reply from in front of the backend must not be taken as the loss of the sign-in.
    EXPECT_FALSE(r.error().Is(ErrNoLongerAccepted));
    EXPECT_TRUE(r.error().Message().starts_with("uploading A1.xml: " + http::StatusLine(k.status) +
                                                " is not the backend's answer"))
        << r.error().Message();
    EXPECT_FALSE(fake_.Holds(auth::Digest(kDoc)));
  }
  // For a maintenance page, the error also quotes the page's title.
  fake_.SetMode(fakebackend::Mode::kMaintenance);
  auto r = c.Send(base::Context::Background(), "A1.xml", kDoc);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find(R"((a page titled "Down for maintenance"))"), std::string::npos)
      << r.error().Message();
}

// The HEAD has no body and carries the digest of empty text, while the POST carries kDoc's digest.
// Raw equals the document's byte count.
TEST_F(Delivery, NewDocumentIsPrecheckedThenPosted) {
  auto r = client().Send(base::Context::Background(), "A1", kDoc);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_FALSE(r->Idempotent);
  EXPECT_EQ(r->Status, 200);
  EXPECT_EQ(r->Raw, static_cast<int64_t>(kDoc.size()));
  auto recs = fake_.Requests();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].method, "HEAD");
  EXPECT_EQ(recs[0].Header("X-Content-Digest"), auth::Digest(""));
  EXPECT_EQ(recs[1].method, "POST");
  EXPECT_EQ(recs[1].body, kDoc);
  EXPECT_EQ(recs[1].Header("Content-Type"), "application/xml");
  EXPECT_EQ(recs[1].Header("X-Content-Digest"), auth::Digest(kDoc));
  EXPECT_TRUE(fake_.Holds(auth::Digest(kDoc)));
  expectAllVerified();
}

// A pre-check that fails on the network is not a verdict, so the upload still goes.
TEST_F(Delivery, PrecheckTransportFailureDoesNotStopTheUpload) {
  Client c = client();
  c.SetHTTP(std::make_shared<FailingHead>());
  auto r = c.Send(base::Context::Background(), "A1", kDoc);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(fake_.Count("POST", "/v1/ingest/bms"), 1u);
}

// Each case scripts the next POST reply and checks the error kind. For 401, replay_detected is a
// refusal carrying its code, and any other code or a missing body means the sign-in is no longer
// accepted. A 422 with a code is a Rejection reading "code: detail", or just the code when detail
// is empty; a 422 without a code is a terminal status error. Retry-After is read in seconds. A 400
// is terminal, while a 408 is not.
TEST_F(Delivery, UploadRepliesAreClassified) {
  enum Want { kRefused, kNoLonger, kRejection, kStatus };
  struct Case {
    int status;
    std::string body;
    std::string retryAfter;
    Want want;
    std::string text;  // the code, the rejection text
    bool terminal = false;
    base::Duration after{0};
    bool human = false;
  } cases[] = {
      {401, R"({"error":"replay_detected"})", "", kRefused, "replay_detected"},
      {401, R"({"error":"agent_revoked"})", "", kNoLonger, ""},
      {401, "", "", kNoLonger, ""},
      {403, R"({"error":"stale_timestamp"})", "", kNoLonger, ""},
      {422, R"({"error":"","code":"shop_mismatch","detail":""})", "", kRejection, "shop_mismatch", false, 0s, true},
      {422, R"({"code":"bad_xml","detail":"line 3"})", "", kRejection, "bad_xml: line 3"},
      {422, "not json", "", kStatus, "", true},
      {422, R"({"detail":"no code"})", "", kStatus, "", true},
      {408, "", "", kStatus, "", false},
      {429, "", "30", kStatus, "", false, 30s},
      {503, "", "120", kStatus, "", false, 120s},
      {400, "", "", kStatus, "", true},
  };
  Client c = client();
  for (const Case& k : cases) {
    Reply reply{.status = k.status, .body = k.body};
    if (!k.retryAfter.empty()) reply.headers.push_back({"Retry-After", k.retryAfter});
    fake_.Script("POST /v1/ingest/bms", reply);
    auto r = c.Send(base::Context::Background(), "A1", kDoc);
    ASSERT_FALSE(r) << k.status << " " << k.body;
    const base::Error& e = r.error();
    SCOPED_TRACE(std::to_string(k.status) + " " + k.body + ": " + e.Message());
    switch (k.want) {
      case kRefused:
        ASSERT_NE(e.As<auth::Refused>(), nullptr);
        EXPECT_EQ(e.As<auth::Refused>()->Code, k.text);
        break;
      case kNoLonger:
        EXPECT_TRUE(e.Is(ErrNoLongerAccepted));
        EXPECT_TRUE(e.Message().starts_with("the backend no longer accepts this PC's sign-in (uploading A1: "));
        break;
      case kRejection:
        ASSERT_NE(e.As<Rejection>(), nullptr);
        EXPECT_EQ(e.Message(), k.text);
        EXPECT_EQ(e.As<Rejection>()->NeedsAHuman(), k.human);
        break;
      case kStatus:
        ASSERT_NE(e.As<ship::StatusError>(), nullptr);
        EXPECT_EQ(ship::Terminal(e), k.terminal);
        EXPECT_EQ(ship::RetryAfter(e), k.after);
        break;
    }
  }
  expectAllVerified();
}

TEST_F(Delivery, PrecheckRefusalsStopTheDelivery) {
  struct Case {
    Reply head;
    bool stops;
  } cases[] = {
      {{.status = 403}, true},
      {{.status = 410}, true},
      // A reply to HEAD carries no body, so no refusal code: the upload's
      // reply tells what the refusal was.
      {{.status = 401, .body = R"({"error":"replay_detected"})"}, false},
      {{.status = 401}, false},
      {{.status = 403, .headers = {{"Content-Type", "text/html"}}}, false},
      {{.status = 500}, false},
  };
  Client c = client();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.head.status);
    size_t posts = fake_.Count("POST", "/v1/ingest/bms");
    // The pattern ends in a slash, so the script applies to the HEAD for any digest.
    fake_.Script("HEAD /v1/ingest/bms/", k.head);
    // Appending the request count makes each document, and so its digest, differ from earlier
    // uploads.
    auto r = c.Send(base::Context::Background(), "A1", kDoc + std::to_string(fake_.Requests().size()));
    EXPECT_EQ(fake_.Count("POST", "/v1/ingest/bms") - posts, k.stops ? 0u : 1u);
    if (k.stops) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrNoLongerAccepted));
      EXPECT_EQ(r.error().Message(), "the backend no longer accepts this PC's sign-in (pre-check: " +
                                         http::StatusLine(k.head.status) + ")");
    } else {
      EXPECT_TRUE(r) << r.error().Message();
    }
  }
  // Four cases did not stop and each posted once. After revocation, one more POST is answered with
  // a refusal, so the total is 5.
  fake_.Revoke("agt_1");
  auto r = c.Send(base::Context::Background(), "A1", kDoc);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNoLongerAccepted));
  EXPECT_EQ(fake_.Count("POST", "/v1/ingest/bms"), 5u);
}

TEST_F(Delivery, NothingIsSentWithoutAValidCredential) {
  Client c = client();
  auto ctx = base::Context::Background();
  // The cases are no credential, a credential lacking an expiry, and an expired one. In all three,
  // Send, Probe and ReportFailed fail with deliver's own ErrNotRegistered, and no request reaches
  // the fake.
  for (auto cred : {std::optional<auth::Credential>(),
                    std::optional<auth::Credential>(auth::Credential{.Token = "agt_1", .Secret = "sekret"}),
                    std::optional<auth::Credential>(
                        auth::Credential{.Token = "agt_1", .Secret = "sekret", .Expires = base::Time::FromUnixNano(now_ - kSec)})}) {
    cred_ = cred;
    auto s = c.Send(ctx, "A1", kDoc);
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().Is(ErrNotRegistered));
    EXPECT_FALSE(s.error().Is(auth::ErrNotRegistered));
    auto p = c.Probe(ctx);
    ASSERT_FALSE(p);
    EXPECT_TRUE(p.error().Is(ErrNotRegistered));
    auto f = c.ReportFailed(ctx, {.Stem = "A1", .ErrorClass = "rejected"});
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().Is(ErrNotRegistered));
  }
  EXPECT_TRUE(fake_.Requests().empty());
}

TEST_F(Delivery, ProbeAnswersWhetherTheBackendCanBeReached) {
  Client c = client();
  EXPECT_TRUE(c.Probe(base::Context::Background()));
  // The probe checks for a digest made of 64 zeros, needing no document.
  EXPECT_EQ(fake_.Requests().back().path, "/v1/ingest/bms/" + std::string(64, '0'));
  fake_.Script("HEAD /v1/ingest/bms/", Reply{.status = 502});
  auto p = c.Probe(base::Context::Background());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "pre-check: 502 Bad Gateway");
}

// The token's space and slash are percent-escaped in the path. The body's fields follow the order
// shown, with Version sent as agent_version.
TEST_F(Delivery, FailureReportsCarryTheJobUnderAnEscapedToken) {
  fake_.AddAgent("agt 1/x", "k2");
  cred_->Token = "agt 1/x";
  cred_->Secret = "k2";
  Client c = client();
  Job job{.Digest = "A1-abc", .Stem = "A1", .ErrorClass = "rejected", .Supplement = 2, .LastError = "shop_mismatch",
          .Version = "2026.10.08"};
  ASSERT_TRUE(c.ReportFailed(base::Context::Background(), job));
  auto rec = fake_.Requests().back();
  EXPECT_EQ(rec.path, "/v1/agents/agt%201%2Fx/jobs/failed");
  EXPECT_EQ(rec.verdict, "");
  EXPECT_EQ(rec.body,
            R"({"digest":"A1-abc","stem":"A1","error_class":"rejected","supplement":2,"last_error":"shop_mismatch","agent_version":"2026.10.08"})");

  auto st = c.ReportFailed(base::Context::Background(), {.Stem = "A1"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "stem and error_class are required");
  // The wildcard script matches the failure report for any agent. The error trims the reply body.
  fake_.Script("POST /v1/agents/*/jobs/failed", Reply{.status = 500, .body = " oops "});
  st = c.ReportFailed(base::Context::Background(), job);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Message(), "reporting A1: 500 Internal Server Error: oops");
}

// The timeout is 600 s plus 60 s for each started mebibyte, capped at 3600 s. For example, 1048577
// bytes starts two mebibytes, giving 600 + 120 = 720 s, and 60 MiB would give 4200 s, which is
// capped to 3600 s.
TEST(Backstop, GrowsPerStartedMebibyte) {
  struct Case {
    size_t bytes;
    int secs;
  } cases[] = {{0, 600}, {1, 660}, {1048576, 660}, {1048577, 720}, {60u << 20, 3600}, {100u << 20, 3600}};
  for (const Case& c : cases) EXPECT_EQ(BackstopFor(c.bytes), std::chrono::seconds(c.secs)) << c.bytes;
}

// The URL is trimmed and must be https, except that plain http to localhost is allowed. A blank
// URL fails.
TEST(DeliverNew, AddressRules) {
  EXPECT_EQ(Client::New("  ", {}).error().Message(), "backend URL must be https");
  EXPECT_EQ(Client::New("http://10.0.0.1", {}).error().Message(), "backend URL must be https");
  EXPECT_TRUE(Client::New(" http://localhost:9/ ", {}));
  EXPECT_TRUE(Client::New("https://backend.example/api", {}));
}

}  // namespace
}  // namespace deliver

namespace deliver {
namespace {

// With the fake's clock 120 s ahead, the pre-check is refused as stale_timestamp. The client then
// sets the offset to about 120 s, and the POST is signed with a timestamp 120 s past the PC's
// clock.
TEST_F(Delivery, AClockTwoMinutesBehindIsCorrectedAfterOneRefusedPrecheck) {
  fake_.SetSkew(120s);
  auto r = client().Send(base::Context::Background(), "A1", kDoc);
  ASSERT_TRUE(r) << r.error().Message();
  auto recs = fake_.Requests();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].verdict, "stale_timestamp");
  EXPECT_EQ(recs[1].verdict, "");
  // The tolerances allow for the time that passes while the test runs.
  EXPECT_NEAR(static_cast<double>(auth::ServerOffset().count()), 120.0 * kSec, 2.0 * kSec);
  int64_t pcSeconds = base::RealClock().NowUnixNanos() / kSec;
  EXPECT_NEAR(std::stoll(recs[1].Header("X-Timestamp")), pcSeconds + 120, 3);
  // The next delivery needs no second refusal.
  r = client().Send(base::Context::Background(), "A2", kDoc + "2");
  ASSERT_TRUE(r);
  EXPECT_EQ(fake_.Requests()[2].verdict, "");
  // The offset is global, so it is reset for the tests that follow.
  auth::SetServerOffset(base::Duration(0));
}

// A 20 s skew is accepted as it is and leaves the offset at zero.
TEST_F(Delivery, ASmallSkewIsIgnored) {
  fake_.SetSkew(20s);
  auto r = client().Send(base::Context::Background(), "A1", kDoc);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(auth::ServerOffset(), base::Duration(0));
  expectAllVerified();
}

// A 401 to the pre-check names no code (a HEAD reply has no body): by
// itself it is no word on the sign-in, whatever it would have said.
TEST_F(Delivery, APrecheckRefusedWithoutAClockShiftIsNoVerdict) {
  fake_.Script("HEAD /v1/ingest/bms/", Reply{.status = 401, .body = R"({"error":"agent_revoked"})", .verify = false});
  // Have by itself gives only a plain status error, neither a refusal nor a loss of the sign-in.
  auto held = client().Have(base::Context::Background(), auth::Digest(kDoc));
  ASSERT_FALSE(held);
  EXPECT_FALSE(held.error().Is(ErrNoLongerAccepted));
  EXPECT_EQ(held.error().As<auth::Refused>(), nullptr);
  EXPECT_EQ(held.error().Message(), "pre-check: 401 Unauthorized");
}

// The probe counts the backend reachable only on its own answer.
TEST_F(Delivery, AProbeAnsweredByAPageFails) {
  // A 200 OK from a maintenance page is not the backend's answer, so the probe fails and its error
  // names the HTML page.
  fake_.SetMode(fakebackend::Mode::kMaintenance);
  auto p = client().Probe(base::Context::Background());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "pre-check: 200 OK (an HTML page)");
}

}  // namespace
}  // namespace deliver
