/*
 * Runs each primitive in crypto.h against fixed hex vectors, then against altered inputs that must
 * fail. SHA-256 is checked both as a one-shot sum and through one reused Sha256 object fed in
 * growing pieces. HMAC and Ed25519 use known key, message and result triples. Keys from
 * Ed25519Generate are checked by signing and verifying with them, and ConstantTimeEqual and
 * RandomBytes get small edge cases.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>

#include "base/encoding.h"

namespace crypto {
namespace {

// Turns test hex into raw bytes. Since .value() is taken directly, every hex literal here must
// decode.
std::string unhex(std::string_view h) { return base::HexDecode(h).value(); }

TEST(Sha256, NistVectors) {
  struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // One hasher serves all cases, so Final must leave it ready for the next case. The empty case
  // never calls Update, so it checks Final on that reset state.
  Sha256 h;
  for (const auto& c : cases) {
    EXPECT_EQ(base::HexEncode(Sha256Sum(c.in)), c.want);
    // Uneven pieces across block boundaries, and reuse after Final.
    for (size_t at = 0, step = 1; at < c.in.size(); at += step, step = step * 3 + 1)
      h.Update(std::string_view(c.in).substr(at, step));
    // The pieces have lengths 1, 4, 13, 40, 121 and so on; for "abc" they are "a" then "bc", as
    // substr clamps the last piece to the end.
    EXPECT_EQ(base::HexEncode(h.Final()), c.want);
  }
}

TEST(HmacSha256, Rfc4231Vectors) {
  struct {
    std::string key, data;
    const char* want;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::HexEncode(HmacSha256(c.key, c.data)), c.want);
  // An empty key still yields a full kSha256Size-byte tag.
  EXPECT_EQ(HmacSha256("", "x").size(), kSha256Size);
}

TEST(Ed25519, Rfc8032Vectors) {
  struct {
    const char* pub;
    const char* msg;
    const char* sig;
  } cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
       "655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aee"
       "b00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28d"
       "c027beceea1ec40a"},
  };
  for (const auto& c : cases) {
    std::string pub = unhex(c.pub), msg = unhex(c.msg), sig = unhex(c.sig);
    EXPECT_TRUE(Ed25519Verify(pub, msg, sig)) << c.pub;
    std::string bad = sig;
    // Byte 5 lies in the first 32-byte half of the signature, so this changes one bit of R.
    bad[5] ^= 1;
    EXPECT_FALSE(Ed25519Verify(pub, msg, bad));
    EXPECT_FALSE(Ed25519Verify(pub, msg + "x", sig));
    // A 31-byte key here, and a 63-byte signature below, must be refused for their lengths.
    EXPECT_FALSE(Ed25519Verify(pub.substr(1), msg, sig));
    EXPECT_FALSE(Ed25519Verify(pub, msg, sig.substr(0, 63)));
  }
  // Another vector's key must not verify this signature.
  EXPECT_FALSE(Ed25519Verify(unhex(cases[1].pub), "", unhex(cases[0].sig)));
  // Nor does the same S plus the group order L: S must lie below L.
  std::string sig = unhex(cases[0].sig);
  const std::string order = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  int carry = 0;
  // Adds L to S, the signature's bytes 32 to 63, byte by byte as little-endian numbers with carry;
  // the last carry is dropped.
  for (int i = 0; i < 32; i++) {
    int sum = static_cast<unsigned char>(sig[32 + i]) + static_cast<unsigned char>(order[i]) + carry;
    sig[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  EXPECT_FALSE(Ed25519Verify(unhex(cases[0].pub), "", sig));
}

TEST(Ed25519, SignsAsRfc8032AndMakesUsableKeys) {
  std::string seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  EXPECT_EQ(base::HexEncode(Ed25519Sign(seed, "").value()),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
            "595bbe24655141438e7a100b");
  // A 31-byte seed yields an empty result instead of a signature.
  EXPECT_FALSE(Ed25519Sign(seed.substr(1), "x").has_value());

  // Two fresh keys must differ, and a signature from one must not verify under the other.
  auto a = Ed25519Generate().value(), b = Ed25519Generate().value();
  EXPECT_NE(a.seed, b.seed);
  std::string sig = Ed25519Sign(a.seed, "message").value();
  EXPECT_TRUE(Ed25519Verify(a.publicKey, "message", sig));
  EXPECT_FALSE(Ed25519Verify(b.publicKey, "message", sig));
}

// An update document may be 64 KiB and is signed together with a context:
// messages beyond 65535 bytes sign and verify like any other.
TEST(Ed25519, MessagesLargerThan64KiB) {
  auto key = Ed25519Generate().value();
  // The sizes sit just below the 65536-byte mark, just above it, and well beyond it.
  for (size_t size : {size_t{65535}, size_t{65536 + 22}, size_t{300000}}) {
    std::string msg(size, 'k');
    auto sig = Ed25519Sign(key.seed, msg);
    ASSERT_TRUE(sig.has_value()) << size;
    EXPECT_TRUE(Ed25519Verify(key.publicKey, msg, *sig)) << size;
    msg[size / 2] = 'x';
    EXPECT_FALSE(Ed25519Verify(key.publicKey, msg, *sig)) << size;
  }
}

TEST(Crypto, ConstantTimeEqualAndRandom) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));

  std::set<std::string> seen;
  // Eight 16-byte draws must all differ; the set drops duplicates, so a smaller size shows a
  // repeat.
  for (int i = 0; i < 8; i++) seen.insert(RandomBytes(16).value());
  EXPECT_EQ(seen.size(), 8u);
  // A zero-byte request succeeds with an empty string.
  EXPECT_EQ(RandomBytes(0).value(), "");
}

}  // namespace
}  // namespace crypto
