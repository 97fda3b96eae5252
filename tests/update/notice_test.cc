/*
 * Tests the checks on update notices. ParseKeys reads comma lists of base64 Ed25519 keys, and
 * CompareVersions orders dotted numeric versions. VerifyKeys accepts a key list only when a
 * trusted root signed it, and verifyRelease accepts a release notice only when a listed signing
 * key signed it. The SignedDocs fixture builds a fresh Publisher whose root key serves as the
 * trusted root and whose signing key is the one a verified key list must yield. Every refusal
 * compares the exact error text, and every check is judged at the fixed kNoticeTime rather than
 * the clock.
 */
#include "update/notice.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/installer.h"
#include "update/root_keys.h"
#include "update/version.h"
#include "updatehost/update_host.h"

namespace update {
namespace {

using updatehost::Publisher;
using updatehost::Release;

// value() stops the test on a malformed literal instead of yielding a default time.
base::Time at(const char* rfc3339) { return base::ParseRFC3339(rfc3339).value(); }

// Expiry cases below sit just before this instant, for example 08:59:59+01:00, which is 07:59:59Z.
const base::Time kNoticeTime = at("2026-12-16T09:00:00Z");
// The platform the notices are published for: this build's own.
const std::string kHere(platform::ReleasePlatform());

TEST(ParseKeys, ReadsCommaListsOfEd25519Keys) {
  // Each key is 32 raw bytes, the Ed25519 public key length, and its base64 form is 44 characters
  // long.
  std::string a = base::Base64Encode(std::string(32, 'a')), b = base::Base64Encode(std::string(32, 'b'));
  // Spaces, a newline, empty items between commas and a trailing comma are all skipped, and the
  // keys come back decoded, in list order.
  auto two = ParseKeys(" " + a + " ,, \n" + b + ",");
  ASSERT_TRUE(two) << two.error().Message();
  EXPECT_EQ(*two, (std::vector<std::string>{std::string(32, 'a'), std::string(32, 'b')}));
  // A list of separators only is an empty result, not an error.
  EXPECT_TRUE(ParseKeys(" , ").value().empty());

  std::string short31 = base::Base64Encode(std::string(31, 'a'));
  // The three bad items decode to 31 bytes, are not base64, or are a valid key cut to 43
  // characters; a good key earlier in the list does not save the list.
  for (const std::string& bad : {short31, std::string("not base64!"), a.substr(0, 43)}) {
    auto r = ParseKeys(a + "," + bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), "not an Ed25519 public key: \"" + bad + "\"");
  }
  // The build's own setting reads: two keys.
  EXPECT_EQ(ParseKeys(RootKeys()).value().size(), 2u);
}

// The result is -1, 0 or 1. Parts compare as numbers, so 08 equals 8, 10 is above 9 and 3 is above
// 2.99.99, while missing trailing parts count as zero.
TEST(CompareVersions, NumbersPartByPart) {
  struct {
    const char *a, *b;
    int want;
  } cases[] = {
      {"2026.10.8", "2026.10.08", 0}, {"2026.10.08", "2026.10.08.0", 0}, {"1.2", "1.2.0", 0},
      {"2026.10.10", "2026.10.9", 1}, {"2026.9.30", "2026.10.1", -1},    {"3", "2.99.99", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareVersions(c.a, c.b).value(), c.want) << c.a << " " << c.b;

  // Signs, empty parts, letters and a part of 20 digits are refused. Faults in the second argument
  // get the prefix "running version: ".
  struct {
    const char *a, *b, *want;
  } bad[] = {
      {"", "1", "empty version"},
      {"1.+2", "1", "\"1.+2\" is not a dotted numeric version"},
      {"1..2", "1", "\"1..2\" is not a dotted numeric version"},
      {"1.-2", "1", "\"1.-2\" is not a dotted numeric version"},
      {"v1", "1", "\"v1\" is not a dotted numeric version"},
      {"1.99999999999999999999", "1", "\"1.99999999999999999999\" is not a dotted numeric version"},
      {"1", "dev", "running version: \"dev\" is not a dotted numeric version"},
      {"1", "", "running version: empty version"},
  };
  for (const auto& c : bad) {
    auto r = CompareVersions(c.a, c.b);
    ASSERT_FALSE(r) << c.a;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// Signs documents with a fresh Publisher's keys; roots() and signers() are the trust lists handed
// to the verifiers.
class SignedDocs : public ::testing::Test {
 protected:
  std::vector<std::string> roots() const { return {pub.Root().publicKey}; }
  std::vector<std::string> signers() const { return {pub.Signer().publicKey}; }
  // A key list is signed by the root under kKeyListContext, and a release by the signer under
  // kReleaseContext; the refusal tables swap these to show that each mismatch fails.
  std::string keySig(const std::string& body) const {
    return Publisher::Sign(pub.Root(), kKeyListContext, body);
  }
  std::string releaseSig(const std::string& body) const {
    return Publisher::Sign(pub.Signer(), kReleaseContext, body);
  }
  // A valid baseline: a 64-character sha256 and a size of 1000, plus Release's defaults for
  // product, channel "stable", the build's platform and an expiry in 2099.
  static Release release() {
    Release r;
    r.version = "2026.12.1";
    r.url = "msi/Ostrel-2026.12.1.msi";
    r.sha256 = std::string(64, 'A');
    r.size = 1000;
    return r;
  }
  Publisher pub;
};

TEST_F(SignedDocs, KeyListNeedsARootSignatureOverItsContext) {
  std::string body = pub.KeyList();
  // Spaces and a CRLF around the signature text are tolerated, and the result is the raw signing
  // key bytes.
  auto keys = VerifyKeys(body, "  " + keySig(body) + "\r\n", roots(), kNoticeTime);
  ASSERT_TRUE(keys) << keys.error().Message();
  EXPECT_EQ(*keys, signers());

  // Replaces the last character and then appends "}", so the body still ends in a brace but
  // differs from what was signed.
  std::string tampered = body;
  tampered.back() = ' ';
  std::string flipped = base::Base64Decode(keySig(body)).value();
  flipped[0] ^= 1;
  // Every refusal carries one message, whether the body or signature changed, the context was
  // missing or wrong, the key was not a root, or the signature was too short or not base64.
  struct {
    const char* name;
    std::string body, sig;
  } refused[] = {
      {"tampered body", tampered + "}", keySig(body)},
      {"tampered signature", body, base::Base64Encode(flipped)},
      {"bare body", body, base::Base64Encode(crypto::Ed25519Sign(pub.Root().seed, body).value())},
      {"release context", body, Publisher::Sign(pub.Root(), kReleaseContext, body)},
      {"signing key, not a root", body, Publisher::Sign(pub.Signer(), kKeyListContext, body)},
      {"short signature", body, base::Base64Encode(std::string(63, 'x'))},
      {"not base64", body, "!!"},
  };
  for (const auto& c : refused) {
    auto r = VerifyKeys(c.body, c.sig, roots(), kNoticeTime);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), "keys.json is not signed by a trusted root key") << c.name;
  }
}

TEST_F(SignedDocs, KeyListContentRules) {
  std::string goodKey = base::Base64Encode(pub.Signer().publicKey);
  struct {
    std::string body;
    const char* want;
  } cases[] = {
      {Publisher::KeyListOf({goodKey}, ""), "keys.json expired 0001-01-01T00:00:00Z"},
      {Publisher::KeyListOf({goodKey}, "2026-12-16T08:59:59+01:00"), "keys.json expired 2026-12-16T08:59:59+01:00"},
      {"{\"keys\":[\"" + goodKey + "\"],\"expires\":\"2099-01-01T00:00:00Z\",\"notes\":\"x\"}",
       "keys.json: unknown key \"notes\""},
      {Publisher::KeyListOf({}, "2099-01-01T00:00:00Z"), "keys.json lists no signing keys"},
      {Publisher::KeyListOf({"AAAA"}, "2099-01-01T00:00:00Z"), "keys.json: not an Ed25519 public key: \"AAAA\""},
  };
  // Each body is properly signed, so only its content is judged. A missing expiry reads as the
  // zero time and counts as expired, expired times are quoted as written, an unknown member is
  // refused, and "AAAA" is too short to be a key.
  for (const auto& c : cases) {
    auto r = VerifyKeys(c.body, keySig(c.body), roots(), kNoticeTime);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  // Text after the signed value is not read.
  std::string trailing = pub.KeyList() + "\n{garbage";
  EXPECT_TRUE(VerifyKeys(trailing, keySig(trailing), roots(), kNoticeTime));
}

// The verifier is given the expected channel "stable" and this build's platform, and each must
// match the notice.
TEST_F(SignedDocs, ReleaseNoticeRules) {
  std::string body = Publisher::ReleaseJson(release());
  auto n = verifyRelease(body, releaseSig(body), signers(), "stable", kHere, kNoticeTime);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(n->Version, "2026.12.1");
  EXPECT_EQ(n->MSI.Size, 1000);
  // A notice without "urgent" reads as not urgent.
  EXPECT_FALSE(n->Urgent);

  // Copies the baseline, applies one change and writes it out, so each case differs from a valid
  // notice in one field.
  auto with = [](auto change) {
    Release r = release();
    change(r);
    return Publisher::ReleaseJson(r);
  };
  struct {
    std::string body;
    std::string want;
  } cases[] = {
      {with([](Release& r) { r.product = "ostrel"; }), "release is for \"ostrel\", not \"halvern-torvik-connect\""},
      {with([](Release& r) { r.channel = "beta"; }), "release is for channel \"beta\", not \"stable\""},
      {with([](Release& r) { r.platform = "windows/arm64"; }), "release is for windows/arm64, this is " + kHere},
      {with([](Release& r) { r.expires = ""; }), "release notice expired 0001-01-01T00:00:00Z"},
      {with([](Release& r) { r.expires = "2026-12-16T08:00:00Z"; }), "release notice expired 2026-12-16T08:00:00Z"},
      {with([](Release& r) { r.size = 0; }), "release names an implausible size, 0 bytes"},
      {with([](Release& r) { r.size = 536870913; }), "release names an implausible size, 536870913 bytes"},
      {with([](Release& r) { r.url = ""; }), "release names no download"},
      {with([](Release& r) { r.sha256 = std::string(62, 'a'); }), "release names no valid SHA-256"},
      {with([](Release& r) { r.sha256 = std::string(63, 'a') + "g"; }), "release names no valid SHA-256"},
      {with([](Release& r) { r.version = "2026.12"; r.version += ".x"; }),
       "release version: \"2026.12.x\" is not a dotted numeric version"},
      {with([](Release& r) { r.extra = ",\"notes\":\"hello\""; }), "release.json: unknown key \"notes\""},
  };
  // Each body is re-signed, so the failure comes from its content. The size must be above 0 and at
  // most 536870912 bytes (512 MiB): 536870913 is refused and 536870912 is accepted below, and
  // sha256 must be 64 hex characters.
  for (const auto& c : cases) {
    auto r = verifyRelease(c.body, releaseSig(c.body), signers(), "stable", kHere, kNoticeTime);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_TRUE(verifyRelease(with([](Release& r) { r.size = 536870912; }),
                            releaseSig(with([](Release& r) { r.size = 536870912; })), signers(), "stable",
                            kHere, kNoticeTime));
}

// A signature counts only when it is made by a key from the verified list under the release
// context.
TEST_F(SignedDocs, ReleaseNeedsAListedSigningKey) {
  std::string body = Publisher::ReleaseJson(release());
  struct {
    const char* name;
    std::string sig;
  } refused[] = {
      // A root key that the key list does not itself list signs nothing.
      {"root key", Publisher::Sign(pub.Root(), kReleaseContext, body)},
      {"key-list context", Publisher::Sign(pub.Signer(), kKeyListContext, body)},
      {"bare body", base::Base64Encode(crypto::Ed25519Sign(pub.Signer().seed, body).value())},
  };
  for (const auto& c : refused) {
    auto r = verifyRelease(body, c.sig, signers(), "stable", kHere, kNoticeTime);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), "release.json is not signed by a current signing key") << c.name;
  }
}

}  // namespace
}  // namespace update
