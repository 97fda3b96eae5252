// The Linux machine seal. The key is 32 random bytes in one file, by default
// /var/lib/ostrel-machine/machine.key (OSTREL_MACHINE_KEY names another file,
// which lets a test play a second machine). The folder belongs to the
// administrator; the key is readable by the accounts that run the programs,
// which is what machine scope means. A sealed value is
//   version byte 1 | 12-byte nonce | ciphertext | 16-byte GCM tag
// with the version byte as additional data.

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/filesystem.h"
#include "platform/known_folders.h"
#include "platform/seal.h"

namespace platform {

namespace {

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr unsigned char kVersion = 1;
constexpr const char* kDefaultKeyPath = "/var/lib/ostrel-machine/machine.key";

std::string keyPath() {
  auto v = Getenv("OSTREL_MACHINE_KEY");
  return v && !v->empty() ? *v : std::string(kDefaultKeyPath);
}

std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Reads the key, refusing anything that another user could have planted or
// changed: a link, a non-regular file, a file or folder writable by others,
// or a file of the wrong size.
base::Result<std::string> readKey(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(base::SysFail("stat", path, e));
  }
  auto refuse = [&](const std::string& why) {
    ::close(fd);
    return base::Fail("machine key " + path + ": " + why);
  };
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("writable by other accounts");
  if (st.st_size != static_cast<off_t>(kKeySize)) return refuse("wrong size");
  std::string key(kKeySize, '\0');
  size_t got = 0;
  while (got < kKeySize) {
    ssize_t n = ::read(fd, key.data() + got, kKeySize - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return refuse("short read");
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  struct stat dst;
  std::string dir = dirOf(path);
  if (::stat(dir.c_str(), &dst) == 0 && (dst.st_mode & (S_IWGRP | S_IWOTH)) &&
      !(dst.st_mode & S_ISVTX))
    return base::Fail("machine key folder " + dir + ": writable by other accounts");
  return key;
}

// Creates the key race-free: the new key is written whole under a private
// name and linked into place, which fails if another process got there
// first; that process's key is then used.
base::Outcome createKey(const std::string& path) {
  std::string dir = dirOf(path);
  if (auto st = RealFileSystem().MkdirAll(dir, 0755); !st) return st;
  unsigned char key[kKeySize];
  if (RAND_bytes(key, sizeof key) != 1) return base::Fail("machine key: no random bytes");
  unsigned char tag[8];
  if (RAND_bytes(tag, sizeof tag) != 1) return base::Fail("machine key: no random bytes");
  std::string tmp = path + ".new-" + std::to_string(::getpid()) + "-";
  for (unsigned char c : tag) tmp += "0123456789abcdef"[c & 15];
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(base::SysFail("open", tmp, errno));
  bool ok = ::fchmod(fd, 0644) == 0 && ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) &&
            ::fsync(fd) == 0;
  int e = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    return base::Fail(base::SysFail("write", tmp, e));
  }
  int rc = ::link(tmp.c_str(), path.c_str());
  e = errno;
  ::unlink(tmp.c_str());
  if (rc != 0 && e != EEXIST) return base::Fail(base::SysFail("link", tmp + " " + path, e));
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

base::Result<std::string> machineKey() {
  std::string path = keyPath();
  auto key = readKey(path);
  if (key || !base::IsNotExist(key.error())) return key;
  if (auto st = createKey(path); !st) return base::Fail(st.error());
  return readKey(path);
}

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

base::Result<std::string> Seal(std::string_view value) {
  auto key = machineKey();
  if (!key) return base::Fail(base::Wrap(key.error(), "seal"));
  std::string out(1 + kNonceSize + value.size() + kTagSize, '\0');
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  o[0] = kVersion;
  if (RAND_bytes(o + 1, kNonceSize) != 1) return base::Fail("seal: no random bytes");
  CipherCtx c;
  int len = 0;
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(*key), o + 1) == 1 &&
            EVP_EncryptUpdate(c.ctx, nullptr, &len, o, 1) == 1;
  unsigned char* ct = o + 1 + kNonceSize;
  if (ok && !value.empty())
    ok = EVP_EncryptUpdate(c.ctx, ct, &len, reinterpret_cast<const unsigned char*>(value.data()),
                           static_cast<int>(value.size())) == 1;
  ok = ok && EVP_EncryptFinal_ex(c.ctx, ct + value.size(), &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, ct + value.size()) == 1;
  if (!ok) return base::Fail("seal: encryption failed");
  return out;
}

base::Result<std::string> Unseal(std::string_view sealed) {
  if (sealed.size() < 1 + kNonceSize + kTagSize || static_cast<unsigned char>(sealed[0]) != kVersion)
    return base::Fail("unseal: not a sealed value");
  auto key = machineKey();
  if (!key) return base::Fail(base::Wrap(key.error(), "unseal"));
  const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  size_t ctLen = sealed.size() - 1 - kNonceSize - kTagSize;
  const unsigned char* ct = in + 1 + kNonceSize;
  std::string out(ctLen, '\0');
  CipherCtx c;
  int len = 0;
  unsigned char tag[kTagSize];
  std::copy(ct + ctLen, ct + ctLen + kTagSize, tag);
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, bytes(*key), in + 1) == 1 &&
            EVP_DecryptUpdate(c.ctx, nullptr, &len, in, 1) == 1;
  if (ok && ctLen > 0)
    ok = EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(out.data()), &len, ct,
                           static_cast<int>(ctLen)) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) == 1;
  unsigned char fin[16];
  ok = ok && EVP_DecryptFinal_ex(c.ctx, fin, &len) == 1;
  if (!ok) return base::Fail("unseal: the sealed value does not open with this machine's key");
  return out;
}

std::string SecretProtection() {
  return "AES-256-GCM under this machine's key in " + dirOf(keyPath()) +
         ", machine scope (a copied file is useless on another machine)";
}

}  // namespace platform
