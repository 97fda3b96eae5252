// The trust anchors of updates: the root keys built into the program, which
// sign the published key list, and the reading of key texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace update {

// The build's root keys as one text of standard-base64 Ed25519 public keys
// separated by commas.
std::string RootKeys();

// The update storage address this build uses when the configuration names
// none.
std::string DefaultURL();

// The 32-byte public keys of a comma-separated text; blank pieces are
// skipped. Fails with "not an Ed25519 public key: %q" for the first piece
// that is not 32 bytes of standard base64.
base::Result<std::vector<std::string>> ParseKeys(std::string_view text);

}  // namespace update
