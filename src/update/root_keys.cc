/*
 * Supplies the build's root keys and default address from build-time macros, and decodes
 * comma-separated key text. ParseKeys fails the whole text on its first bad piece and returns no
 * keys at all.
 */
#include "update/root_keys.h"

#include "base/encoding.h"
#include "base/gofmt.h"
#include "base/text.h"
#include "crypto/crypto.h"

namespace update {

std::string RootKeys() { return OSTREL_UPDATE_ROOT_KEYS; }

std::string DefaultURL() { return OSTREL_UPDATE_URL; }

base::Result<std::vector<std::string>> ParseKeys(std::string_view text) {
  std::vector<std::string> keys;
  for (const std::string& piece : base::SplitTrimmed(text, ',')) {
    auto key = base::Base64Decode(piece);
    if (!key || key->size() != crypto::kEd25519PublicKeySize)
      return base::Fail("not an Ed25519 public key: " + base::Quote(piece));
    keys.push_back(std::move(*key));
  }
  return keys;
}

}  // namespace update
