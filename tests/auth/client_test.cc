/*
 * Tests the auth client against an in-process fake backend. It covers which backend addresses are
 * accepted, sign-in and agent registration, how expiry is taken from the reply or defaulted, path
 * prefixes and how refused replies become errors, signed renewal, and loading a stored credential.
 * Each test gets a fresh directory from the SignIn fixture, holding the machine key and the secret
 * store. The server offset is set to zero before each test. A test builds the fake, then a Client
 * on its base URL, drives the client and inspects the fake's recorded requests and agents.
 */
#include "auth/client.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "fakebackend/fake_backend.h"
#include "storetest/env.h"

namespace auth {
namespace {

using fakebackend::FakeBackend;
using fakebackend::Reply;
namespace fs = std::filesystem;

// Nanoseconds in a second; times below are Unix nanoseconds, so 80 * 86400 * kSec is eighty days.
constexpr int64_t kSec = 1000000000;

// A configuration directory and machine key of the test's own.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random number in the name keeps each test's directory apart from those of other runs.
    dir_ = fs::temp_directory_path() / ("ostrel-auth-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    // Set before any Client or store is made, so the machine key lives inside dir_ and TearDown
    // removes it with everything else.
    storetest::SetEnv("OSTREL_MACHINE_KEY", (dir_ / "machine.key").string());
    // When the fake serves TLS its CA file becomes the trusted certificate file, so the client
    // accepts the fake's certificate; TearDown clears the variable again.
    if (fakebackend::kServesTls) storetest::SetEnv("SSL_CERT_FILE", FakeBackend::CaFile());
    SetServerOffset(base::Duration(0));
  }
  void TearDown() override {
    storetest::SetEnv("SSL_CERT_FILE", nullptr);
    fs::remove_all(dir_);
  }
  // A new store object on every call, all over the same directory, so a value Put through one is
  // seen by a Client built from another.
  secret::Store store() { return *secret::New((dir_ / "config").string()); }
  // Only for addresses the test expects to be accepted; BackendAddressRules calls Client::New
  // itself to see refusals.
  Client client(const std::string& base) {
    auto c = Client::New(base, store());
    EXPECT_TRUE(c) << c.error().Message();
    return *c;
  }
  fs::path dir_;
};

TEST_F(SignIn, BackendAddressRules) {
  struct Case {
    std::string url;
    std::string message;  // "" : accepted
  } cases[] = {
      {"https://backend.example", ""},
      {"http://127.0.0.1", ""},
      {"http://127.0.0.1:8080/api", ""},
      {"http://localhost:1", ""},
      {"http://127.0.0.2", "backend URL must be https"},
      {"http://LOCALHOST", "backend URL must be https"},
      {"http://backend.example", "backend URL must be https"},
      {"  ", "no backend URL configured"},
      {" https://backend.example", "backend URL: parse \" https://backend.example\": invalid character \" \" in URL"},
  };
  for (const Case& c : cases) {
    auto cl = Client::New(c.url, store());
    if (c.message.empty()) {
      EXPECT_TRUE(cl) << c.url;
    } else {
      ASSERT_FALSE(cl) << c.url;
      EXPECT_EQ(cl.error().Message(), c.message);
    }
  }
}

// Over TLS where this build's fake serves it (the Windows client's TLS is
// tested in tests/http, against the Linux build's fake).
TEST_F(SignIn, LoginAndRegister) {
  FakeBackend fake({.tls = fakebackend::kServesTls});
  fake.AddUser("ann@shop.example", "pw 1");
  Client c = client(fake.BaseUrl());
  auto ctx = base::Context::Background();
  // The email's spaces and newline are trimmed before sending, as the first recorded body shows.
  auto session = c.Login(ctx, "  ann@shop.example\n", "pw 1");
  ASSERT_TRUE(session) << session.error().Message();
  EXPECT_FALSE(c.Registered());
  auto cred = c.Register(ctx, *session, "2026.10.08");
  ASSERT_TRUE(cred) << cred.error().Message();
  // Register leaves exactly one agent at the fake, whose token and secret the returned credential
  // must carry.
  ASSERT_EQ(fake.Agents().size(), 1u);
  EXPECT_EQ(cred->Token, fake.Agents()[0].token);
  EXPECT_EQ(cred->Secret, fake.Agents()[0].secret);
  EXPECT_EQ(cred->ShopID, "shop-1");
  EXPECT_EQ(cred->FacilityID, "FAC-9");
  EXPECT_TRUE(cred->Valid(cred->IssuedAt));
  EXPECT_FALSE(c.Registered());  // SaveCredential keeps it, with its token

  auto recs = fake.Requests();
  // Two requests, login then register, neither of them signed.
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].body, R"({"email":"ann@shop.example","password":"pw 1"})");
  EXPECT_EQ(recs[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(recs[0].Header("Accept"), "application/json");
  EXPECT_FALSE(recs[0].signedRequest);
  EXPECT_FALSE(recs[1].signedRequest);  // the session travels only in the body
  EXPECT_NE(recs[1].body.find("\"session_token\":\"" + *session + "\""), std::string::npos);
  std::string fp = *c.Fingerprint();
  EXPECT_EQ(fp.size(), 32u);
  EXPECT_NE(recs[1].body.find("\"fingerprint\":\"" + fp + "\""), std::string::npos);
  EXPECT_NE(recs[1].body.find("\"agent_version\":\"2026.10.08\""), std::string::npos);
  EXPECT_EQ(*c.Fingerprint(), fp);  // kept
}

TEST_F(SignIn, ExpiryFromTheReplyElseNinetyDays) {
  // IssuedAt is fixed at 1777629600. The RFC 3339 expiry is kept as given, while "-" and the
  // unparseable "soon" fall back to ninety days after issue, 7776000 seconds later.
  base::FakeClock clock(1777629600LL * 1000000000);  // 2026-05-01T10:00:00Z
  for (std::string expires : {"2027-03-05T08:00:00Z", "-", "soon"}) {
    FakeBackend fake({.expiresAt = expires});
    fake.AddUser("a@b", "p");
    Client c = client(fake.BaseUrl());
    c.SetClock(&clock);
    auto cred = c.Register(base::Context::Background(), *c.Login(base::Context::Background(), "a@b", "p"), "v");
    ASSERT_TRUE(cred) << cred.error().Message();
    EXPECT_EQ(cred->IssuedAt.Unix(), 1777629600);
    if (expires == "2027-03-05T08:00:00Z") {
      EXPECT_EQ(cred->Expires.FormatRFC3339(), expires);
    } else {
      EXPECT_EQ(cred->Expires.Sub(cred->IssuedAt), std::chrono::hours(90 * 24)) << expires;
    }
  }
}

TEST_F(SignIn, PathPrefixAndRefusals) {
  FakeBackend fake({.pathPrefix = "/api"});
  // Given "/api/" with a trailing slash, the client still requests "/api/v1/auth/login", so the
  // slash is not doubled; the second client uses "/api" without one.
  Client c = client(fake.BaseUrl() + "/api/");
  auto ctx = base::Context::Background();
  auto session = c.Login(ctx, "nobody@x", "wrong");
  ASSERT_FALSE(session);
  EXPECT_EQ(fake.Requests().back().path, "/api/v1/auth/login");
  EXPECT_EQ(session.error().Message(), "sign-in rejected: check the email and password");
  EXPECT_TRUE(session.error().Is(ErrSignInRejected));

  Client root = client(fake.BaseUrl() + "/api");
  // Each scripted reply replaces the last. A 403 maps to ErrDisconnected, and a 500 message
  // carries the path, the status text and the trimmed body. A 200 missing shop_id or with an empty
  // token is refused.
  fake.Script("POST /v1/agents/register", Reply{.status = 403});
  auto reg = root.Register(ctx, "sess", "v");
  ASSERT_FALSE(reg);
  EXPECT_TRUE(reg.error().Is(ErrDisconnected));
  fake.Script("POST /v1/agents/register", Reply{.status = 500, .body = " down \n"});
  reg = root.Register(ctx, "sess", "v");
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().Message(), "/api/v1/agents/register: 500 Internal Server Error: down");
  fake.Script("POST /v1/agents/register", Reply{.status = 200, .body = R"({"agent_token":"a","hash_secret":"s"})"});
  reg = root.Register(ctx, "sess", "v");
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().Message(), "backend returned no shop ID");
  fake.Script("POST /v1/agents/register", Reply{.status = 200, .body = R"({"agent_token":"","shop_id":"s"})"});
  reg = root.Register(ctx, "sess", "v");
  ASSERT_FALSE(reg);
  EXPECT_EQ(reg.error().Message(), "backend returned an incomplete credential");
  EXPECT_FALSE(root.Registered());  // nothing stored for refused replies
}

TEST_F(SignIn, RenewIsSignedAndItsRefusalsClassified) {
  FakeBackend fake({.tls = fakebackend::kServesTls});
  fake.AddAgent("agt_x", "old-secret");
  Client c = client(fake.BaseUrl());
  auto ctx = base::Context::Background();
  const int64_t now = base::RealClock().NowUnixNanos();
  // Issued eighty days ago and expiring in ten, the credential is due, so Maintain renews it and
  // takes the new secret the fake now holds.
  Credential cred{.Token = "agt_x", .Secret = "old-secret", .ShopID = "s", .IssuedAt = base::Time::FromUnixNano(now - 80 * 86400 * kSec),
                  .Expires = base::Time::FromUnixNano(now + 10 * 86400 * kSec)};
  auto m = c.Maintain(ctx, &cred);
  ASSERT_TRUE(m.status) << m.status.error().Message();
  EXPECT_TRUE(m.renewed);
  EXPECT_EQ(fake.Requests().back().verdict, "");
  EXPECT_EQ(fake.Requests().back().body, "");
  EXPECT_EQ(m.cred.Secret, fake.Agents()[0].secret);
  EXPECT_NE(m.cred.Secret, "old-secret");
  EXPECT_FALSE(c.Registered());  // the caller keeps the renewal whole

  auto fresh = c.Maintain(ctx, &m.cred);  // not due: nothing sent
  EXPECT_FALSE(fresh.renewed);
  EXPECT_EQ(fake.Count("POST", "/v1/agents/renew"), 1u);

  // A 401 naming stale_timestamp becomes a Refused error carrying that code; agent_revoked or an
  // empty body become ErrDisconnected instead.
  fake.Script("POST /v1/agents/renew", Reply{.status = 401, .body = R"({"error":"stale_timestamp"})", .verify = false});
  auto r = c.Renew(ctx, m.cred);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().As<Refused>(), nullptr);
  EXPECT_EQ(r.error().As<Refused>()->Code, "stale_timestamp");
  for (std::string body : {R"({"error":"agent_revoked"})", ""}) {
    fake.Script("POST /v1/agents/renew", Reply{.status = 401, .body = body, .verify = false});
    r = c.Renew(ctx, m.cred);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrDisconnected)) << body;
  }
  // An expired credential fails with ErrNotRegistered before any request is sent, as the unchanged
  // request count shows.
  size_t before = fake.Requests().size();
  Credential expired = m.cred;
  expired.Expires = base::Time::FromUnixNano(now - kSec);
  r = c.Renew(ctx, expired);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrNotRegistered));
  EXPECT_EQ(fake.Requests().size(), before);
}

TEST_F(SignIn, LoadNeedsTheStoredSecret) {
  Client c = client("https://backend.example");
  // Without "hash-secret" in the store, Load fails with ErrNotRegistered. Once it is Put, Load
  // takes the secret from the store, while an empty token still fails.
  auto l = c.Load("agt", "s", "n", "f", base::Time(), base::Time());
  ASSERT_FALSE(l);
  EXPECT_TRUE(l.error().Is(ErrNotRegistered));
  ASSERT_TRUE(store().Put("hash-secret", "sek"));
  l = c.Load("", "s", "n", "f", base::Time(), base::Time());
  EXPECT_FALSE(l);
  l = c.Load("agt", "s", "n", "f", base::Time(), base::Time());
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Secret, "sek");
  EXPECT_FALSE(l->Valid(base::Time::FromUnix(1)));  // no expiry: never valid
}

}  // namespace
}  // namespace auth
