// What the clients of both platforms do alike, against the fake backend.
#include "http/client.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "fakebackend/fake_backend.h"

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

}  // namespace
}  // namespace http
