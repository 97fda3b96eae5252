// What the clients of both platforms do alike, against the fake backend.
#include "http/client.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "fakebackend/fake_backend.h"
#include "http/failing_peers.h"
#include "http/transport.h"
#include "http/url.h"

#ifdef _WIN32
#include "platform/wine_hold_windows.h"
#endif

namespace http {
namespace {

// A reply whose body ends before its Content-Length is cut, never whole.
TEST(Client, AReplyCutShortFails) {
  fakebackend::FakeBackend fake;
  fake.SetMode(fakebackend::Mode::kCut);
  Request req;
  req.method = "POST";
  req.url = fake.BaseUrl() + "/v1/ingest/bms";
  req.body = "<doc/>";
  req.hasBody = true;
  auto r = NewClient()->Do(req, {});
  ASSERT_FALSE(r) << "taken as whole: " << r->status << " " << r->body;
  EXPECT_NE(r.error().Message().find("transfer closed with "), std::string::npos) << r.error().Message();
  EXPECT_NE(r.error().Message().find(" bytes remaining to read"), std::string::npos) << r.error().Message();
}

// The user and password of an address go as Basic credentials.
TEST(Client, AnAddressesUserAndPasswordGoAsBasicCredentials) {
  fakebackend::FakeBackend fake;
  Request req;
  req.method = "PUT";
  req.url = "http://ann:s3cret@" + fake.BaseUrl().substr(std::string("http://").size()) + "/up";
  req.body = "zip";
  req.hasBody = true;
  auto r = NewClient()->Do(req, {});
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_FALSE(fake.Requests().empty());
  EXPECT_EQ(fake.Requests().back().Header("Authorization"), "Basic " + base::Base64Encode("ann:s3cret"));
}

// A request that gets no reply says why in the same words on both
// systems. Before, Windows said "no such host" where Linux said curl's
// "Could not resolve host: ...", and curl's "Failed to connect to ..." and
// "Send failure: Connection reset by peer" stood where Windows said
// "connection refused" and "connection reset by peer".
TEST(Client, ConnectionFailuresReadAlikeOnBothSystems) {
  httptest::FailingPeers peers;
  if (std::string why = peers.Missing(); !why.empty()) GTEST_SKIP() << why;
  const std::string reset = peers.Resetting();
  const std::string document(8 << 20, 'd');  // still on its way when the reset comes
  struct Case {
    std::string name, method, url, want;
  } cases[] = {
      {"no such host", "HEAD", "https://no-such-host.invalid/v1/ingest/bms/00",
       "the host name no-such-host.invalid cannot be resolved"},
      {"nothing listens", "HEAD", "http://127.0.0.1:9/v1/ingest/bms/00", "connection refused"},
      {"reset while sending", "POST", reset + "/v1/ingest/bms", "connection reset by peer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = c.method;
    req.url = c.url;
    if (c.method == "POST") {
      req.body = document;
      req.hasBody = true;
    }
    auto r = NewClient()->Do(req, {.timeout = std::chrono::seconds(60)});
    ASSERT_FALSE(r) << "answered " << r->status;
    EXPECT_EQ(r.error().Message(), GoMethod(c.method) + " \"" + c.url + "\": " + c.want);
  }
}

// Each fault of the server's certificate is named, in the words both
// systems use. Before, Linux gave curl's texts ("SSL certificate problem:
// certificate has expired") and Windows "the TLS handshake failed" for
// all. Wine reports none of the secure-failure flags that Windows tells the
// faults apart by (every one is its bare "secure channel error"), so under
// Wine the reading of the flags is shown by its own test instead
// (WinHttpReason.SecureFailuresAreToldApartByTheirFlags).
TEST(Client, EachCertificateFaultIsNamed) {
#ifdef _WIN32
  if (platform::UnderWine()) GTEST_SKIP() << "Wine reports no secure-failure flags";
#endif
  httptest::FailingPeers peers;
  if (std::string why = peers.Missing(); !why.empty()) GTEST_SKIP() << why;
  using fakebackend::Cert;
  const std::string otherHost = peers.Tls(Cert::kOtherHost);
  struct Case {
    std::string name, url, want;
  } cases[] = {
      {"expired", peers.Tls(Cert::kExpired),
       "the server's certificate has expired or is not valid yet (check this PC's date and time)"},
      {"for another host", otherHost,
       "the server's certificate is not valid for " + ParseUrl(otherHost).value().Hostname()},
      {"unknown authority", peers.Tls(Cert::kUnknownAuthority),
       "the server's certificate is signed by an authority this PC does not trust"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Request req;
    req.method = "HEAD";
    req.url = c.url + "/v1/ingest/bms/00";
    auto r = NewClient()->Do(req, {.timeout = std::chrono::seconds(60)});
    ASSERT_FALSE(r) << "answered " << r->status;
    EXPECT_EQ(r.error().Message(), "Head \"" + req.url + "\": " + c.want);
  }
}

}  // namespace
}  // namespace http
