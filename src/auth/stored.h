// This PC's credential as it is kept between runs: the agent token, shop,
// facility and times in "config.json" and the signing secret sealed in the
// secret store ("hash-secret"). The two are one record: a sign-in, an
// enrolment and a renewal write them in one turn of config.json's writers'
// lock, and a reader takes a token only with the secret that came with it.
// Two sign-ins at once, or a renewal that brings a new token, therefore
// never leave a token beside another sign-in's secret.
//
// A write seals the new token and secret together as "hash-secret-next"
// first, then writes "config.json", then replaces "hash-secret" and drops
// the pending entry. Whatever moment a crash or a failure stops it at, the
// token the file names finds its secret: in the pending entry while that
// still names the token, else in "hash-secret".
#pragma once

#include <functional>
#include <string>

#include "auth/client.h"
#include "auth/credential.h"
#include "base/error.h"
#include "config/config.h"
#include "secret/store.h"

namespace auth {

// The signing secret stored for token: the pending entry's when it names
// token, else "hash-secret" (ErrNoCredential when there is none).
base::Result<std::string> StoredSecret(const secret::Store& store, std::string_view token);

// Writes cred as this PC's credential: its token ("agentToken" and
// "agentId"), issue time and expiry, together with what change sets (shop,
// facility, the enrolment's settings), on top of "config.json" as it is,
// and its secret into the store. A failure writes nothing: the file keeps
// what it held and the store the secret of the token the file names (for
// a renewal that kept its token that is the renewed secret, the one the
// backend now signs with). Gives the record written.
base::Result<config::Config> SaveCredential(const secret::Store& store, const std::string& dir, const Credential& cred,
                                            const std::function<void(config::Config&)>& change);

// Removes the credential: change (which clears the token's keys, when the
// caller means to) is written to "config.json" and the stored secret is
// deleted in the same turn, so that a sign-in arriving meanwhile keeps its
// own. Without change the file is left alone. A failed write of the file
// deletes nothing.
base::Outcome ForgetCredential(const secret::Store& store, const std::string& dir,
                               const std::function<void(config::Config&)>& change = nullptr);

// "config.json" as loaded and the credential its fields name, read so that
// a write by another program in between never pairs one sign-in's token
// with another's secret. cred is ErrNotRegistered without a token or a
// stored secret (and when the file does not load), and the store's own
// reason for a secret that is there but cannot be used.
struct Stored {
  config::Config cfg;
  base::Outcome status;
  base::Result<Credential> cred;
};
Stored LoadCredential(const Client& client, const std::string& dir);

}  // namespace auth
