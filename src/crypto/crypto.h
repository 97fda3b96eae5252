// The cryptographic primitives the agent needs, behind an interface of our
// own so the Windows build can use the system's implementation. Bytes travel
// in std::string; no library type appears here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace crypto {

constexpr size_t kSha256Size = 32;
constexpr size_t kEd25519PublicKeySize = 32;
constexpr size_t kEd25519SignatureSize = 64;

// Streaming SHA-256. Final returns the 32-byte digest and resets the state,
// so the object can hash another message.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view data);
  std::string Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The 32-byte SHA-256 digest of data.
std::string Sha256Sum(std::string_view data);

// The 32-byte HMAC-SHA-256 of data under key (any length).
std::string HmacSha256(std::string_view key, std::string_view data);

// Compares two byte strings in time that depends only on their lengths, for
// checking MACs and tokens without leaking where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

// True when signature is a valid Ed25519 (RFC 8032) signature of message by
// public_key. A key or signature of the wrong length is simply not valid.
bool Ed25519Verify(std::string_view public_key, std::string_view message, std::string_view signature);

// An Ed25519 key pair: the 32-byte seed (the private key) and its 32-byte
// public key. The agent itself only verifies; signing is here for the tools
// and tests that publish signed documents.
struct Ed25519KeyPair {
  std::string seed;
  std::string publicKey;
};

// A fresh key pair from the secure random source.
base::Result<Ed25519KeyPair> Ed25519Generate();
// The 64-byte signature of message by the key with this seed; fails for a
// seed of the wrong length.
base::Result<std::string> Ed25519Sign(std::string_view seed, std::string_view message);

// n bytes from the system's secure random source; fails only when that
// source does.
base::Result<std::string> RandomBytes(size_t n);

}  // namespace crypto
