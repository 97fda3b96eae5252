// The two signed documents of the update storage host: the key list
// "keys.json", signed by a root key, and a channel's release notice
// "release.json", signed by a key of that list. Each signature covers a
// context prefix followed by the document's bytes, so a signature made for
// one kind of document never passes for the other.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/gotime.h"

namespace update {

// The prefixes signed in front of each document, each ending in a line feed.
inline constexpr std::string_view kKeyListContext = "ostrel update keys v1\n";
inline constexpr std::string_view kReleaseContext = "ostrel update release v1\n";

// The product every release notice must name.
inline constexpr std::string_view kProduct = "halvern-torvik-connect";

// The largest installer a notice may name: 512 MiB.
inline constexpr int64_t kMaxInstallerSize = int64_t{512} << 20;

// "keys.json".
struct KeySet {
  std::vector<std::string> Keys;  // standard-base64 Ed25519 public keys
  base::Time Expires;
};

// The installer a notice names.
struct File {
  std::string URL;     // absolute, or relative to the update address
  std::string SHA256;  // 64 hexadecimal digits, either case
  int64_t Size = 0;
};

// "release.json".
struct Notice {
  std::string Product;
  std::string Channel;
  std::string Version;
  std::string Platform;
  File MSI;
  base::Time Published;
  base::Time Expires;
  bool Urgent = false;
};

// The signing keys of a key list whose signature file (standard base64,
// white space around it ignored) verifies under one of roots. Fails with
// "keys.json is not signed by a trusted root key", "keys.json: %w" (a
// document that does not read strictly, or a bad key),
// "keys.json expired %s" or "keys.json lists no signing keys".
base::Result<std::vector<std::string>> VerifyKeys(std::string_view body, std::string_view sig,
                                                  const std::vector<std::string>& roots, const base::Time& now);

// The notice of a release document signed by one of keys, for this product,
// channel and platform, unexpired and naming a plausible download. Fails
// with the first broken rule, in the order the checks are listed in
// notice.cc.
base::Result<Notice> verifyRelease(std::string_view body, std::string_view sig, const std::vector<std::string>& keys,
                                   std::string_view channel, std::string_view platform, const base::Time& now);

}  // namespace update
