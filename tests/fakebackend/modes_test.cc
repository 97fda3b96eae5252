// What the fake answers in each mode: the things that stand in front of a
// backend answer every route with their own page and never let the request
// through; the backend's refusals come as its JSON.
#include <gtest/gtest.h>

#include "fakebackend/fake_backend.h"
#include "http/client.h"

namespace fakebackend {
namespace {

http::Request post(const FakeBackend& fake) {
  http::Request req;
  req.method = "POST";
  req.url = fake.BaseUrl() + "/v1/ingest/bms";
  req.body = "<doc/>";
  req.hasBody = true;
  return req;
}

TEST(FakeModes, EachModeAnswersAsWhatItStandsFor) {
  struct Case {
    Mode mode;
    int status;
    std::string type;
    std::string header;  // a header the answer must carry
  } cases[] = {
      {Mode::kMaintenance, 200, "text/html", "Server"},  {Mode::kProxyBlock, 403, "text/html", ""},
      {Mode::kProxyAuth, 407, "text/html", "Proxy-Authenticate"},
      {Mode::kCaptivePortal, 302, "text/html", "Location"},
      {Mode::kBadGateway, 502, "text/html", "Server"},   {Mode::kUnavailable, 503, "text/html", "Retry-After"},
      {Mode::kNotFoundPage, 404, "text/html", ""},       {Mode::kCdn, 522, "text/html", "CF-RAY"},
      {Mode::kReplay, 401, "application/json", ""},      {Mode::kForbidden, 403, "application/json", ""},
      {Mode::kGone, 410, "application/json", ""},        {Mode::kThrottled, 429, "application/json", "Retry-After"},
  };
  FakeBackend fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fake.SetMode(c.mode);
    for (const char* method : {"HEAD", "POST"}) {
      http::Request req = post(fake);
      if (std::string(method) == "HEAD") {
        req = {};
        req.method = "HEAD";
        req.url = fake.BaseUrl() + "/v1/ingest/bms/" + std::string(64, 'a');
      }
      auto r = http::NewClient()->Do(req, {});
      ASSERT_TRUE(r) << method << ": " << r.error().Message();
      EXPECT_EQ(r->status, c.status) << method;
      EXPECT_TRUE(r->headers.Get("Content-Type").starts_with(c.type)) << method << " " << r->headers.Get("Content-Type");
      if (!c.header.empty()) EXPECT_FALSE(r->headers.Get(c.header).empty()) << method << " " << c.header;
    }
    // Nothing got through to the backend.
    EXPECT_TRUE(fake.Stored().empty());
  }
  for (const auto& rec : fake.Requests()) EXPECT_FALSE(fake.Holds(Sha256Hex(rec.body)));

  // A mode for one route leaves the others to the backend.
  fake.SetMode(Mode::kBackend);
  fake.SetMode(Mode::kMaintenance, "POST /v1/ingest/bms");
  http::Request head;
  head.method = "HEAD";
  head.url = fake.BaseUrl() + "/v1/ingest/bms/" + std::string(64, 'a');
  auto r = http::NewClient()->Do(head, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);  // unsigned: the backend's own check
  EXPECT_EQ(ModeNamed("captive-portal"), Mode::kCaptivePortal);
  EXPECT_EQ(ModeNamed("nonsense"), std::nullopt);
}

}  // namespace
}  // namespace fakebackend
