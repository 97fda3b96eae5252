/*
 * Checks request signing and the credential rules built on it. Digest, Canonical and the HMAC are
 * matched against vectors made with the openssl tool. Sign is checked for the headers it writes
 * and for the credentials it refuses. Valid, DueForRenewal and Stale are traced at their
 * boundaries. RefusalCode and RequestRefused are checked for which backend refusals become a
 * retryable error, and ObserveServerTime for how a Date header sets the shared server offset. That
 * offset is process-wide, so a test that changes it sets it back to zero before it ends.
 */
#include "auth/credential.h"

#include <vector>

#include <gtest/gtest.h>

#include "fakebackend/fake_backend.h"

namespace auth {
namespace {

// Times are Unix nanoseconds because at() takes nanoseconds, so a day is 86400 of these seconds.
constexpr int64_t kSecond = 1000000000;
constexpr int64_t kDay = 86400 * kSecond;

base::Time at(int64_t unixNanos) { return base::Time::FromUnixNano(unixNanos); }

// Computed with the openssl tool:
//   printf '<doc/>' | openssl dgst -sha256
//   printf 'POST\n/api/v1/ingest/bms\n1700000000\n000102030405060708090a0b0c0d0e0f\n<digest>' |
//     openssl dgst -sha256 -hmac 's3cret-key'
TEST(Signing, MatchesIndependentVectors) {
  EXPECT_EQ(Digest("<doc/>"), "630890f1ac4752b019e13c1f559d9f8f8e4be89e9f74f43dde4da95843030219");
  EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::string canonical = Canonical("POST", "/api/v1/ingest/bms", "1700000000", "000102030405060708090a0b0c0d0e0f",
                                    Digest("<doc/>"));
  // Canonical joins its five fields with line feeds and ends on the digest's last hex character,
  // so the HMAC input has no trailing separator.
  EXPECT_EQ(canonical.back(), '9');  // no final line feed
  EXPECT_EQ(fakebackend::HmacSha256Hex("s3cret-key", canonical),
            "6943d5b7385130da663000c0533651860ec03c458b0eebf1b8d1cb0462990c6d");
}

TEST(Signing, HeadersCarryOffsetTimestampDigestAndHmacOverThePathOnly) {
  // The offset is added to the signing time. 1700000000.999999999 s plus 120 s gives an
  // X-Timestamp of 1700000120, with the fraction dropped rather than rounded up.
  SetServerOffset(std::chrono::seconds(120));
  Credential c{.Token = "agt_1", .Secret = "k"};
  http::Request req;
  req.method = "HEAD";
  // The URL carries a host, a port and a query, but the signed line below holds only the path.
  req.url = "https://b.example:8443/api/v1/ingest/bms/abc?x=1";
  // A stale X-Nonce is set first so the test can show that Sign overwrites it.
  req.headers.Set("X-Nonce", "old");
  const int64_t now = 1700000000 * kSecond + 999999999;
  ASSERT_TRUE(Sign(&c, req, "", at(now)));
  // The offset is reset here so that later assertions and later tests run with a zero offset.
  SetServerOffset(base::Duration(0));
  EXPECT_EQ(req.headers.Get("X-Agent-Token"), "agt_1");
  EXPECT_EQ(req.headers.Get("X-Timestamp"), "1700000120");
  EXPECT_EQ(req.headers.Get("X-Content-Digest"), Digest(""));
  std::string nonce = req.headers.Get("X-Nonce");
  // The nonce is 32 lowercase hex characters and is fresh for each Sign, so the expected signature
  // is rebuilt from the value actually sent.
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(req.headers.Get("X-Signature"),
            fakebackend::HmacSha256Hex(
                "k", "HEAD\n/api/v1/ingest/bms/abc\n1700000120\n" + nonce + "\n" + Digest("")));
  int nonces = 0;
  for (const auto& f : req.headers.Fields()) nonces += f.name == "X-Nonce";
  EXPECT_EQ(nonces, 1);  // replaced, not added

  Credential noSecret{.Token = "t"};
  // A null credential and a credential without a Secret both fail with ErrNotRegistered.
  for (const Credential* bad : std::vector<const Credential*>{nullptr, &noSecret}) {
    auto st = Sign(bad, req, "", at(now));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().Is(ErrNotRegistered));
  }
}

TEST(Credential, ValidityRenewalAndStaleness) {
  const int64_t issued = 1700000000 * kSecond;
  // The credential is issued at a fixed instant and expires 90 days later.
  Credential c{.Token = "t", .Secret = "s", .IssuedAt = at(issued), .Expires = at(issued + 90 * kDay)};
  EXPECT_TRUE(c.Valid(at(issued)));
  // Valid is false at the exact Expires instant, so expiry is exclusive.
  EXPECT_FALSE(c.Valid(at(issued + 90 * kDay)));
  // Renewal falls due at exactly day 60: one nanosecond earlier it is not due.
  EXPECT_FALSE(c.DueForRenewal(at(issued + 60 * kDay - 1)));
  EXPECT_TRUE(c.DueForRenewal(at(issued + 60 * kDay)));
  // The double product is cast to integer nanoseconds, and Stale turns true at exactly that
  // instant.
  const int64_t staleAt = issued + static_cast<int64_t>(90 * kDay * 0.833);  // day 74.97
  EXPECT_FALSE(c.Stale(at(staleAt - 1)));
  EXPECT_TRUE(c.Stale(at(staleAt)));
  // Without Expires a credential is never valid, never due for renewal and never stale, even 1000
  // days later.
  Credential noExpiry{.Token = "t", .Secret = "s", .IssuedAt = at(issued)};
  EXPECT_FALSE(noExpiry.Valid(at(issued)));
  EXPECT_FALSE(noExpiry.DueForRenewal(at(issued + 1000 * kDay)));
  EXPECT_FALSE(noExpiry.Stale(at(issued + 1000 * kDay)));
  // A future expiry is not enough: a missing Secret makes the credential invalid.
  Credential noSecret{.Token = "t", .Expires = at(issued + kDay)};
  EXPECT_FALSE(noSecret.Valid(at(issued)));
}

TEST(Refusals, CodesFromBodiesAndTheirMeaning) {
  // A non-empty string "error" wins over "code". An empty or non-string error falls back to
  // "code". A body cut off mid-JSON still yields its code, and non-JSON or empty bodies yield "".
  struct Case {
    std::string body;
    std::string code;
  } cases[] = {
      {R"({"error":"","code":"replay_detected"})", "replay_detected"},
      {R"({"error":"agent_revoked","code":"stale_timestamp"})", "agent_revoked"},
      {R"({"detail":"x", "code": "invalid_nonce", "more": [)", "invalid_nonce"},  // cut off
      {R"({"error": 5, "code":"stale_timestamp"})", "stale_timestamp"},            // not the record
      {"<html>busy</html>", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RefusalCode(c.body), c.code) << c.body;

  // Only a 401 with a retryable code becomes a Refused error. stale_timestamp gets the clock
  // message and other codes get the generic one. A 403, agent_revoked or an empty code gives no
  // error.
  auto r = RequestRefused(401, "stale_timestamp");
  ASSERT_TRUE(r);
  ASSERT_NE(r->As<Refused>(), nullptr);
  EXPECT_EQ(r->As<Refused>()->Code, "stale_timestamp");
  EXPECT_EQ(r->Message(),
            "the backend refused the request because this PC's clock is wrong; retrying with the backend's time");
  EXPECT_EQ(RequestRefused(401, "digest_mismatch")->Message(), "the backend refused the request (digest_mismatch); retrying");
  EXPECT_FALSE(RequestRefused(403, "stale_timestamp"));
  EXPECT_FALSE(RequestRefused(401, "agent_revoked"));
  EXPECT_FALSE(RequestRefused(401, ""));
}

}  // namespace
}  // namespace auth

namespace auth {
namespace {

// Builds headers that carry only a Date field.
http::Headers dated(const std::string& date) {
  http::Headers h;
  h.Set("Date", date);
  return h;
}

// Each readable Date replaces the offset with the backend time minus the PC time. A gap under 30 s
// sets the offset to zero: 29 s gives 0 and 30 s gives 30 s. Three date formats are read. An
// unreadable date leaves the offset as it was.
TEST(ClockOffset, FollowsTheBackendsDateBeyondThirtySeconds) {
  SetServerOffset(base::Duration(0));
  const base::Time pc = base::Time::FromUnix(1700000000);
  struct Case {
    std::string date;
    int64_t offset;
    bool dated;
  } cases[] = {
      {fakebackend::HttpDate(1700000029), 0, true},
      {fakebackend::HttpDate(1700000030), 30 * kSecond, true},
      {fakebackend::HttpDate(1700000010), 0, true},  // replaced, not added to
      {fakebackend::HttpDate(1699999880), -120 * kSecond, true},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", 0, true},  // RFC 850, exactly the PC's time
      {"Tue Nov 14 22:15:20 2023", 120 * kSecond, true},  // asctime
      {"yesterday", 120 * kSecond, false},                // unreadable: unchanged
  };
  for (const Case& c : cases) {
    // ok reports whether the Date could be read, and the returned offset is checked only then.
    auto [offset, ok] = ObserveServerTime(dated(c.date), pc);
    EXPECT_EQ(ok, c.dated) << c.date;
    if (ok) EXPECT_EQ(offset.count(), c.offset) << c.date;
    EXPECT_EQ(ServerOffset().count(), c.offset) << c.date;
  }
  // With no Date header the call returns zero and false and leaves the stored 120 s untouched.
  auto [offset, ok] = ObserveServerTime(http::Headers(), pc);
  EXPECT_FALSE(ok);
  EXPECT_EQ(offset.count(), 0);
  EXPECT_EQ(ServerOffset(), std::chrono::seconds(120));
  SetServerOffset(base::Duration(0));
}

}  // namespace
}  // namespace auth
