// Finding, fetching and proving a newer release. A Checker reads the signed
// key list and its channel's signed release notice from the update storage
// host, tells whether the notice names a newer version than the running one,
// and downloads the installer it names into the updates dir, proven against
// the signed size and SHA-256 before anyone may run it.
//
// Addresses must be https; plain http is allowed only to a literal loopback
// address (127.0.0.0/8 or ::1), for trials. Redirects follow the same rule,
// never leave https once the chain began on it, and at most four are
// followed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/gotime.h"
#include "http/client.h"
#include "http/url.h"
#include "update/notice.h"

namespace update {

struct Checker {
  std::string Base;                      // the update address
  std::string Channel;                   // empty: "stable"
  std::string Current;                   // the running version
  std::vector<std::string> Roots;        // trusted root keys
  std::shared_ptr<http::Client> Client;  // empty: the platform's client
  std::function<base::Time()> Now;       // empty: the system clock
  std::string Platform;                  // empty: the platform this build runs on

  // The notice of a newer release, or none when the running version is
  // current or newer. Every failure is returned as it happened ("no update
  // root keys in this build", "update URL must be https: ...", a signature,
  // expiry or version error, "channel %q is not a valid name"); nothing is
  // retried.
  base::Result<std::optional<Notice>> Check(const base::Context& ctx) const;

  // The path of the installer of n in dir ("Ostrel-" + version + the
  // platform's package extension, ".msi" or ".deb"),
  // downloaded unless a file there already has the signed size and digest.
  // A failed download leaves nothing behind and never replaces a good
  // installer.
  base::Result<std::string> Download(const base::Context& ctx, const Notice& n, const std::string& dir) const;
};

// None when the installer at path still has the signed size and SHA-256 of
// n; "the downloaded installer no longer matches its signed hash" when it
// does not, or the failure to read it.
base::Outcome Verify(const std::string& path, const Notice& n);

// The address rule: none for https, or http to a literal loopback address;
// else "update URL must be https: %s" (the address without its password).
base::Outcome allowedURL(const http::Url& u);

}  // namespace update
