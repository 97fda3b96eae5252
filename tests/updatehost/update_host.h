// The update storage host and its publisher, for tests. UpdateHost serves
// files over HTTP on 127.0.0.1 and counts the requests for each path;
// Publisher holds a root key and a signing key made for the test and writes
// key lists and release notices signed the way the real publisher signs
// them. Never shipped.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/crypto.h"
#include "platform/installer.h"

namespace updatehost {

struct Served {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class UpdateHost {
 public:
  UpdateHost();
  ~UpdateHost();
  UpdateHost(const UpdateHost&) = delete;
  UpdateHost& operator=(const UpdateHost&) = delete;

  // "http://127.0.0.1:PORT/".
  std::string BaseUrl() const;
  // Serves body with status 200 at path ("/keys.json").
  void Put(const std::string& path, std::string body);
  void Serve(const std::string& path, Served reply);
  // A redirect to location.
  void Redirect(const std::string& path, const std::string& location, int status = 302);
  void Remove(const std::string& path);
  // GET requests seen for path.
  size_t Count(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A notice's fields as the publisher writes them.
struct Release {
  std::string product = "halvern-torvik-connect";
  std::string channel = "stable";
  std::string version;
  std::string platform = std::string(platform::ReleasePlatform());  // the build's own
  std::string url;
  std::string sha256;
  long long size = 0;
  std::string expires = "2099-01-01T00:00:00Z";
  bool urgent = false;
  std::string extra;  // raw JSON members added at the end (",\"notes\":1")
};

class Publisher {
 public:
  Publisher();

  // The root key as the build setting holds it.
  std::string RootKeys() const;
  const crypto::Ed25519KeyPair& Root() const { return root_; }
  const crypto::Ed25519KeyPair& Signer() const { return signer_; }

  // Standard-base64 signature of context + body by key.
  static std::string Sign(const crypto::Ed25519KeyPair& key, std::string_view context, std::string_view body);

  // "keys.json" listing the signing key (or the given keys).
  std::string KeyList(const std::string& expires = "2099-01-01T00:00:00Z") const;
  static std::string KeyListOf(const std::vector<std::string>& base64Keys, const std::string& expires);
  static std::string ReleaseJson(const Release& r);

  // Puts keys.json and its signature by the root key on host.
  void PublishKeys(UpdateHost& host, const std::string& body) const;
  // Puts CHANNEL/release.json and its signature by the signing key.
  void PublishRelease(UpdateHost& host, const Release& r) const;
  // An installer of the given bytes at /msi/NAME, and the release naming it.
  Release Installer(UpdateHost& host, const std::string& version, const std::string& bytes) const;

 private:
  crypto::Ed25519KeyPair root_, signer_;
};

}  // namespace updatehost
