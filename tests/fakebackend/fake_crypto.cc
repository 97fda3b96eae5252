// The fake's own digests, straight from the system's libraries (OpenSSL on
// Linux, CNG on Windows) rather than through the product's crypto package,
// so that what the product computes is checked against code it does not
// share.
#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#endif

#include <ctime>
#include <stdexcept>
#include <string>

#include "fakebackend/fake_backend.h"

namespace fakebackend {
namespace {

// Each byte becomes two lowercase hex digits, high nibble first, so 0xA3 gives "a3" and the output
// is always twice n long.
std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

#ifdef _WIN32
// SHA-256 of data, keyed (HMAC) when key is given.
std::string digestHex(const std::string* key, const std::string& data) {
  // Both handles start null so the cleanup below frees only what was actually opened, whichever
  // call in the chain failed.
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE h = nullptr;
  unsigned char md[32];
  auto bytes = [](const std::string& s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); };
  // The && chain stops at the first call returning a nonzero status; the HMAC flag plus key in
  // BCryptCreateHash turn the same SHA-256 provider into HMAC.
  bool ok = BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                        key ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0) == 0 &&
            BCryptCreateHash(alg, &h, nullptr, 0, key ? bytes(*key) : nullptr,
                             key ? static_cast<ULONG>(key->size()) : 0, 0) == 0 &&
            BCryptHashData(h, bytes(data), static_cast<ULONG>(data.size()), 0) == 0 &&
            BCryptFinishHash(h, md, sizeof md, 0) == 0;
  // The hash object is destroyed before the provider it was created from is closed.
  if (h) BCryptDestroyHash(h);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  if (!ok) throw std::runtime_error("fake backend: SHA-256 failed");
  return hex(md, sizeof md);
}
#endif

}  // namespace

std::string Sha256Hex(const std::string& data) {
#ifdef _WIN32
  return digestHex(nullptr, data);
#else
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return hex(md, sizeof md);
#endif
}

std::string HmacSha256Hex(const std::string& key, const std::string& data) {
#ifdef _WIN32
  return digestHex(&key, data);
#else
  // The buffer fits any digest; len reports the 32 bytes SHA-256 actually wrote, so only those are
  // hex-encoded.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  return hex(md, len);
#endif
}

std::tm UtcTime(std::time_t t) {
  // Both branches are the reentrant forms that fill this local tm; note gmtime_s takes its
  // arguments in the opposite order to gmtime_r.
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &t);
#else
  gmtime_r(&t, &tm);
#endif
  return tm;
}

std::string HttpDate(int64_t unixSeconds) {
  std::tm tm = UtcTime(static_cast<std::time_t>(unixSeconds));
  char buf[64];
  // In the C locale, Unix time 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

}  // namespace fakebackend
