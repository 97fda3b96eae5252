// The Windows implementation of crypto.h: hashes, HMAC and random bytes
// from the system's CNG (BCrypt); Ed25519, which CNG lacks, from libgcrypt.
// The only file that sees either library.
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

// An S-expression freed when it leaves scope.
struct Sexp {
  gcry_sexp_t s = nullptr;
  ~Sexp() { gcry_sexp_release(s); }
};

// The bytes of the first element after the token name inside s.
std::string tokenData(gcry_sexp_t s, const char* name) {
  Sexp tok{gcry_sexp_find_token(s, name, 0)};
  if (!tok.s) return "";
  size_t n = 0;
  const char* d = gcry_sexp_nth_data(tok.s, 1, &n);
  return d ? std::string(d, n) : "";
}

// The public key of the key whose secret is seed, as libgcrypt derives
// it for the curve in EdDSA encoding.
base::Result<std::string> publicKeyOf(std::string_view seed) {
  Sexp key;
  if (gcry_sexp_build(&key.s, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                      static_cast<int>(seed.size()), seed.data()) != 0)
    return base::Fail("crypto: cannot make an Ed25519 key");
  gcry_ctx_t ctx = nullptr;
  if (gcry_mpi_ec_new(&ctx, key.s, nullptr) != 0) return base::Fail("crypto: cannot make an Ed25519 key");
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  std::string out;
  unsigned int bits = 0;
  if (q && gcry_mpi_get_flag(q, GCRYMPI_FLAG_OPAQUE)) {
    const void* p = gcry_mpi_get_opaque(q, &bits);
    out.assign(static_cast<const char*>(p), (bits + 7) / 8);
  }
  gcry_mpi_release(q);
  gcry_ctx_release(ctx);
  if (out.size() == kEd25519PublicKeySize + 1 && out[0] == '\x40') out.erase(0, 1);
  if (out.size() != kEd25519PublicKeySize) return base::Fail("crypto: cannot make an Ed25519 key");
  return out;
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

bool Ed25519Verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  gcryptInit();
  Sexp key, sig, data;
  if (gcry_sexp_build(&key.s, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(public_key.size()), public_key.data()) != 0)
    return false;
  if (gcry_sexp_build(&sig.s, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(), 32,
                      signature.data() + 32) != 0)
    return false;
  if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0)
    return false;
  return gcry_pk_verify(sig.s, data.s, key.s) == 0;
}

base::Result<Ed25519KeyPair> Ed25519Generate() {
  auto seed = RandomBytes(32);
  if (!seed) return base::Fail(seed.error());
  gcryptInit();
  auto pub = publicKeyOf(*seed);
  if (!pub) return base::Fail(pub.error());
  return Ed25519KeyPair{std::move(*seed), std::move(*pub)};
}

base::Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32) return base::Fail("crypto: an Ed25519 seed is 32 bytes");
  gcryptInit();
  Sexp key, data, sig;
  if (gcry_sexp_build(&key.s, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                      static_cast<int>(seed.size()), seed.data()) != 0)
    return base::Fail("crypto: cannot load the Ed25519 key");
  if (gcry_sexp_build(&data.s, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(message.size()), message.data()) != 0 ||
      gcry_pk_sign(&sig.s, data.s, key.s) != 0)
    return base::Fail("crypto: Ed25519 signing failed");
  std::string r = tokenData(sig.s, "r"), s = tokenData(sig.s, "s");
  // Both halves come back in their fixed 32-byte encoding.
  if (r.size() != 32 || s.size() != 32) return base::Fail("crypto: Ed25519 signing failed");
  return r + s;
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
