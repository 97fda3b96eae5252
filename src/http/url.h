// Absolute URLs as the backend and upload addresses use them: parsed into
// their parts, joined with paths, and shown without secrets.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace http {

struct Url {
  std::string scheme;    // lower case: "https"
  std::string user;      // user name of the user-info part, if any
  std::string password;  // never shown; see Redacted
  bool hasUser = false;
  bool hasPassword = false;
  std::string host;      // host with its port: "127.0.0.1:8443", "[::1]:80"
  std::string path;      // as written, percent escapes kept: "/api/v1"
  std::string rawQuery;  // without "?"
  bool forceQuery = false;  // a "?" with nothing after it
  std::string fragment;  // without "#"

  // The host without its port and without IPv6 brackets.
  std::string Hostname() const;
  // The port text, empty when none is given.
  std::string Port() const;
  // The whole address as it is sent.
  std::string String() const;
  // The address for messages: no password, and a non-empty query shown as "...".
  std::string Redacted() const;
};

// Parses an absolute or relative reference. Fails with Go's wording:
// `parse "X": <reason>` (white space, control characters, a bad escape, a
// bad port or a missing scheme before a colon all fail).
base::Result<Url> ParseUrl(std::string_view raw);

// The reference resolved against base as RFC 3986 (section 5) resolves it:
// an absolute reference stands alone, "x.json" replaces the last segment of
// base's path, "/x" its whole path, "//host/x" everything but the scheme;
// "." and ".." segments are removed.
Url ResolveReference(const Url& base, const Url& ref);

// Redacted of the address when it parses, else the text itself with
// everything after "?" shown as "...".
std::string RedactUrl(std::string_view raw);

// text with every http or https address in it (up to white space, a quote
// or an angle bracket) shown as RedactUrl shows it: for log lines and reply
// bodies that may echo a signed address, a password or an agent token.
std::string RedactAddresses(std::string_view text);

// True for the exact host names "127.0.0.1" and "localhost" (no port).
bool IsLoopbackName(std::string_view hostname);

// Escapes one path segment: everything outside the unreserved characters
// (letters, digits, "-", ".", "_", "~") as %XX.
std::string EscapeSegment(std::string_view s);

}  // namespace http
