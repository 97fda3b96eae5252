// The OpenSSL implementation of crypto.h; the only file that sees OpenSSL.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "crypto/crypto.h"

#include <algorithm>

namespace crypto {

// Starts the digest lazily, so a fresh object and one just reset by Final take the same path;
// started records whether ctx holds a digest in progress.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  bool started = false;
  void start() {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    started = true;
  }
};

// One context is allocated per object and reused for every message it hashes.
Sha256::Sha256() : state_(std::make_unique<State>()) { state_->ctx = EVP_MD_CTX_new(); }

Sha256::~Sha256() { EVP_MD_CTX_free(state_->ctx); }

void Sha256::Update(std::string_view data) {
  if (!state_->started) state_->start();
  EVP_DigestUpdate(state_->ctx, data.data(), data.size());
}

// Starting here too means Final with no Update gives the digest of the empty message; clearing
// started makes the next Update begin afresh.
std::string Sha256::Final() {
  if (!state_->started) state_->start();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(state_->ctx, md, &n);
  state_->started = false;
  return std::string(reinterpret_cast<char*>(md), n);
}

std::string Sha256Sum(std::string_view data) {
  unsigned char md[kSha256Size];
  EVP_Digest(data.data(), data.size(), md, nullptr, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

// n is set by HMAC and is 32 for SHA-256.
std::string HmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // HMAC wants a non-null key pointer even for an empty key.
  static const unsigned char kNoKey = 0;
  const void* k = key.empty() ? static_cast<const void*>(&kNoKey) : key.data();
  HMAC(EVP_sha256(), k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // Only the lengths can show in the timing; the zero-length case skips the comparison entirely.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool Ed25519Verify(std::string_view public_key, std::string_view message, std::string_view signature) {
  // Wrong sizes are rejected before any key object is built.
  if (public_key.size() != kEd25519PublicKeySize || signature.size() != kEd25519SignatureSize) return false;
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size());
  if (!key) {
    ERR_clear_error();
    return false;
  }
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Only a return of exactly 1 counts as valid, so 0 and negative error returns both read as
  // false.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // Clearing the error queue keeps a failed verification from leaving errors behind for later
  // calls on this thread to find.
  ERR_clear_error();
  return ok;
}

base::Result<Ed25519KeyPair> Ed25519Generate() {
  auto seed = RandomBytes(32);
  if (!seed) return base::Fail(seed.error());
  // The public key is derived from the random seed, and the seed itself is returned as the private
  // key.
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(seed->data()), seed->size());
  if (!key) {
    ERR_clear_error();
    return base::Fail("crypto: cannot make an Ed25519 key");
  }
  std::string pub(kEd25519PublicKeySize, '\0');
  size_t len = pub.size();
  bool ok = EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &len) == 1 &&
            len == kEd25519PublicKeySize;
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!ok) return base::Fail("crypto: cannot make an Ed25519 key");
  return Ed25519KeyPair{std::move(*seed), std::move(pub)};
}

base::Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message) {
  if (seed.size() != 32) return base::Fail("crypto: an Ed25519 seed is 32 bytes");
  EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  if (!key) {
    ERR_clear_error();
    return base::Fail("crypto: cannot load the Ed25519 key");
  }
  std::string sig(kEd25519SignatureSize, '\0');
  size_t len = sig.size();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Ed25519 signs the whole message in one call with no separate digest, so init is given no
  // digest type.
  bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
            EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1 &&
            len == kEd25519SignatureSize;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  ERR_clear_error();
  if (!ok) return base::Fail("crypto: Ed25519 signing failed");
  return sig;
}

base::Result<std::string> RandomBytes(size_t n) {
  std::string out(n, '\0');
  constexpr size_t kChunk = 1 << 20;  // RAND_bytes takes an int length
  // For example, n of 3 MiB plus 5 takes four calls, the last filling 5 bytes; n of 0 makes no
  // call and returns an empty string.
  for (size_t at = 0; at < n; at += kChunk) {
    size_t len = std::min(kChunk, n - at);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data() + at), static_cast<int>(len)) != 1) {
      ERR_clear_error();
      return base::Fail("crypto/rand: the system's random source failed");
    }
  }
  return out;
}

}  // namespace crypto
