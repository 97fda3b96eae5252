// The Windows implementation of crypto.h: hashes, HMAC and random bytes
// from the system's CNG (BCrypt); Ed25519, which CNG lacks, from libgcrypt.
// The only file that sees either library.
//
// Ed25519 is computed from libgcrypt's curve arithmetic rather than its
// sign and verify calls: those take the message inside an S-expression,
// whose atoms hold at most 65535 bytes, and a longer message (a 64 KiB
// update document with its context) makes the library abort the process.
#include <windows.h>
// windows.h first: bcrypt.h relies on its types.
#include <bcrypt.h>
#include <gcrypt.h>

#include <algorithm>
#include <mutex>

#include "crypto/crypto.h"

namespace crypto {
namespace {

// Algorithm providers are opened once and kept for the process's life, as
// CNG intends: opening one is far dearer than a hash.
BCRYPT_ALG_HANDLE provider(bool hmac) {
  static BCRYPT_ALG_HANDLE plain = nullptr, keyed = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    BCryptOpenAlgorithmProvider(&plain, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    BCryptOpenAlgorithmProvider(&keyed, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  });
  return hmac ? keyed : plain;
}

UCHAR* bytes(std::string_view s) { return reinterpret_cast<UCHAR*>(const_cast<char*>(s.data())); }

// Feeds data in pieces that fit the API's ULONG lengths.
void hashData(BCRYPT_HASH_HANDLE h, std::string_view data) {
  constexpr size_t kChunk = 1u << 30;
  for (size_t at = 0; at < data.size(); at += kChunk) {
    std::string_view piece = data.substr(at, kChunk);
    BCryptHashData(h, bytes(piece), static_cast<ULONG>(piece.size()), 0);
  }
}

BCRYPT_HASH_HANDLE newHash(std::string_view key, bool hmac) {
  BCRYPT_HASH_HANDLE h = nullptr;
  // An empty HMAC key pads to the same block as a single zero byte, and
  // CNG wants a non-null secret.
  static const char kZero = 0;
  std::string_view k = hmac && key.empty() ? std::string_view(&kZero, 1) : key;
  BCryptCreateHash(provider(hmac), &h, nullptr, 0, hmac ? bytes(k) : nullptr, hmac ? static_cast<ULONG>(k.size()) : 0,
                   0);
  return h;
}

std::string finish(BCRYPT_HASH_HANDLE h) {
  std::string out(kSha256Size, '\0');
  BCryptFinishHash(h, reinterpret_cast<UCHAR*>(out.data()), static_cast<ULONG>(out.size()), 0);
  BCryptDestroyHash(h);
  return out;
}

std::string digestOnce(std::string_view key, std::string_view data, bool hmac) {
  BCRYPT_HASH_HANDLE h = newHash(key, hmac);
  hashData(h, data);
  return finish(h);
}

// libgcrypt must be told its version before first use, and that it needs
// no secure memory: it only verifies and signs with caller-held keys.
void gcryptInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

// libgcrypt objects released when they leave scope.
struct Mpi {
  gcry_mpi_t m = nullptr;
  ~Mpi() { gcry_mpi_release(m); }
};
struct Point {
  gcry_mpi_point_t p = gcry_mpi_point_new(0);
  ~Point() { gcry_mpi_point_release(p); }
};

// The curve with its base point B, group order L and field prime p.
struct Curve {
  gcry_ctx_t ctx = nullptr;
  gcry_mpi_point_t base = nullptr;
  gcry_mpi_t order = nullptr, prime = nullptr;
  Curve() {
    if (gcry_mpi_ec_new(&ctx, nullptr, "Ed25519") != 0) return;
    base = gcry_mpi_ec_get_point("g", ctx, 1);
    order = gcry_mpi_ec_get_mpi("n", ctx, 1);
    prime = gcry_mpi_ec_get_mpi("p", ctx, 1);
  }
  ~Curve() {
    gcry_mpi_point_release(base);
    gcry_mpi_release(order);
    gcry_mpi_release(prime);
    gcry_ctx_release(ctx);
  }
  bool ok() const { return base && order && prime; }
};

// Ed25519 writes its numbers little-endian; libgcrypt reads big-endian.
gcry_mpi_t fromLittleEndian(std::string_view le) {
  std::string be(le.rbegin(), le.rend());
  gcry_mpi_t m = nullptr;
  if (gcry_mpi_scan(&m, GCRYMPI_FMT_USG, be.data(), be.size(), nullptr) != 0) return gcry_mpi_new(0);
  return m;
}

std::string toLittleEndian32(gcry_mpi_t m) {
  unsigned char buf[32] = {0};
  size_t n = 0;
  if (gcry_mpi_print(GCRYMPI_FMT_USG, buf, sizeof buf, &n, m) != 0) return "";
  std::string be(32 - n, '\0');
  be.append(reinterpret_cast<const char*>(buf), n);
  return std::string(be.rbegin(), be.rend());
}

// SHA-512 over the parts in order, streamed: the message may be large.
std::string sha512(std::initializer_list<std::string_view> parts) {
  gcry_md_hd_t h = nullptr;
  if (gcry_md_open(&h, GCRY_MD_SHA512, 0) != 0) return "";
  for (std::string_view part : parts) gcry_md_write(h, part.data(), part.size());
  std::string out(reinterpret_cast<const char*>(gcry_md_read(h, GCRY_MD_SHA512)), 64);
  gcry_md_close(h);
  return out;
}

// A SHA-512 digest as a number modulo the group order.
gcry_mpi_t scalarOf(const std::string& digest, const Curve& c) {
  gcry_mpi_t k = fromLittleEndian(digest);
  gcry_mpi_mod(k, k, c.order);
  return k;
}

// A point's 32-byte encoding: y little-endian, its top bit the low bit of x.
std::string encode(gcry_mpi_point_t point, const Curve& c) {
  Mpi x{gcry_mpi_new(0)}, y{gcry_mpi_new(0)};
  if (gcry_mpi_ec_get_affine(x.m, y.m, point, c.ctx) != 0) return "";
  std::string out = toLittleEndian32(y.m);
  if (out.size() == 32 && gcry_mpi_test_bit(x.m, 0)) out[31] = static_cast<char>(out[31] | 0x80);
  return out;
}

bool decode(std::string_view encoded, gcry_mpi_point_t into, const Curve& c) {
  Mpi v{gcry_mpi_set_opaque_copy(nullptr, encoded.data(), static_cast<unsigned>(encoded.size() * 8))};
  return gcry_mpi_ec_decode_point(into, v.m, c.ctx) == 0;
}

// The secret scalar of a seed (its digest's first half, clamped) and the
// digest's second half, which keys the signature's nonce.
struct Expanded {
  std::string scalar;
  std::string prefix;
};
Expanded expand(std::string_view seed) {
  std::string h = sha512({seed});
  Expanded e{h.substr(0, 32), h.substr(32)};
  e.scalar[0] = static_cast<char>(e.scalar[0] & 248);
  e.scalar[31] = static_cast<char>((e.scalar[31] & 127) | 64);
  return e;
}

// [n]B, encoded.
std::string baseTimes(gcry_mpi_t n, const Curve& c) {
  Point p;
  gcry_mpi_ec_mul(p.p, n, c.base, c.ctx);
  return encode(p.p, c);
}

base::Result<std::string> publicKeyOf(std::string_view seed) {
  Curve c;
  if (!c.ok()) return base::Fail("crypto: cannot make an Ed25519 key");
  Mpi a{fromLittleEndian(expand(seed).scalar)};
  std::string pub = baseTimes(a.m, c);
  if (pub.size() != kEd25519PublicKeySize) return base::Fail("crypto: cannot make an Ed25519 key");
  return pub;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE h = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}

Sha256::~Sha256() {
  if (state_->h) BCryptDestroyHash(state_->h);
}

void Sha256::Update(std::string_view data) {
  if (!state_->h) state_->h = newHash({}, false);
  hashData(state_->h, data);
}

std::string Sha256::Final() {
  if (!state_->h) state_->h = newHash({}, false);
  std::string out = finish(state_->h);
  state_->h = nullptr;
  return out;
}

std::string Sha256Sum(std::string_view data) { return digestOnce({}, data, false); }

std::string HmacSha256(std::string_view key, std::string_view data) { return digestOnce(key, data, true); }

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); i++) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

// RFC 8032: with k = SHA-512(R || A || M) modulo L, the signature (R, S)
// holds when S < L and [S]B - [k]A encodes as R.
bool Ed25519Verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  gcryptInit();
  Curve c;
  Point a;
  if (!c.ok() || !decode(public_key, a.p, c)) return false;
  std::string_view r = signature.substr(0, 32);
  Mpi s{fromLittleEndian(signature.substr(32))};
  if (gcry_mpi_cmp(s.m, c.order) >= 0) return false;
  Mpi k{scalarOf(sha512({r, public_key, message}), c)};
  Point sB, kA;
  gcry_mpi_ec_mul(sB.p, s.m, c.base, c.ctx);
  gcry_mpi_ec_mul(kA.p, k.m, a.p, c.ctx);
  // -[k]A is [k]A with x negated.
  Mpi x{gcry_mpi_new(0)}, y{gcry_mpi_new(0)}, one{gcry_mpi_set_ui(nullptr, 1)};
  if (gcry_mpi_ec_get_affine(x.m, y.m, kA.p, c.ctx) != 0) return false;
  gcry_mpi_sub(x.m, c.prime, x.m);
  Point negated{gcry_mpi_point_set(nullptr, x.m, y.m, one.m)};
  Point rr;
  gcry_mpi_ec_add(rr.p, sB.p, negated.p, c.ctx);
  return ConstantTimeEqual(encode(rr.p, c), r);
}

base::Result<Ed25519KeyPair> Ed25519Generate() {
  auto seed = RandomBytes(32);
  if (!seed) return base::Fail(seed.error());
  gcryptInit();
  auto pub = publicKeyOf(*seed);
  if (!pub) return base::Fail(pub.error());
  return Ed25519KeyPair{std::move(*seed), std::move(*pub)};
}

// RFC 8032: r = SHA-512(prefix || M) modulo L, R = [r]B,
// k = SHA-512(R || A || M) modulo L, S = (r + k * a) modulo L.
base::Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32) return base::Fail("crypto: an Ed25519 seed is 32 bytes");
  gcryptInit();
  Curve c;
  if (!c.ok()) return base::Fail("crypto: cannot load the Ed25519 key");
  Expanded e = expand(seed);
  Mpi a{fromLittleEndian(e.scalar)};
  std::string pub = baseTimes(a.m, c);
  Mpi r{scalarOf(sha512({e.prefix, message}), c)};
  std::string big_r = baseTimes(r.m, c);
  Mpi k{scalarOf(sha512({big_r, pub, message}), c)};
  Mpi s{gcry_mpi_new(0)};
  gcry_mpi_mulm(s.m, k.m, a.m, c.order);
  gcry_mpi_addm(s.m, s.m, r.m, c.order);
  std::string half = toLittleEndian32(s.m);
  if (pub.size() != 32 || big_r.size() != 32 || half.size() != 32) return base::Fail("crypto: Ed25519 signing failed");
  return big_r + half;
}

base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  constexpr size_t kChunk = 1u << 20;
  for (size_t at = 0; at < n; at += kChunk) {
    ULONG len = static_cast<ULONG>(std::min(kChunk, n - at));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<UCHAR*>(out.data() + at), len,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return base::Fail("crypto/rand: the system's random source failed");
  }
  return out;
}

}  // namespace crypto
