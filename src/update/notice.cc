/*
 * Verifies the two signed update documents and reads them into records. Each public reader first
 * checks an Ed25519 signature over a context prefix plus the exact body bytes, then parses.
 * firstValue trims the body to its first JSON value, strictJSON reads it, and the remaining checks
 * run in order, returning the first rule broken. verifyRelease needs the keys that a successful
 * VerifyKeys returns.
 */
#include "update/notice.h"

#include <functional>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gofmt.h"
#include "base/json_read.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "update/root_keys.h"
#include "update/version.h"

namespace update {
namespace {

// True when one of keys made the signature over prefix + body.
bool verifyAny(const std::vector<std::string>& keys, std::string_view prefix, std::string_view body,
               std::string_view sigFile) {
  // Surrounding whitespace is dropped before decoding. A signature that is not exactly the Ed25519
  // signature size fails before any key is tried, and an empty key list always fails.
  auto sig = base::Base64Decode(base::TrimSpace(sigFile));
  if (!sig || sig->size() != crypto::kEd25519SignatureSize) return false;
  std::string message;
  message.reserve(prefix.size() + body.size());
  message.append(prefix).append(body);
  for (const auto& key : keys)
    if (crypto::Ed25519Verify(key, message, *sig)) return true;
  return false;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The extent of the first JSON value in s. The signature covers the whole
// body, so whatever follows that value is left unread rather than refused.
std::string_view firstValue(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isSpace(s[i])) i++;
  size_t start = i;
  if (i == s.size()) return s;
  if (s[i] != '{' && s[i] != '[') {
    // A leading string ends at the first unescaped quote, because a backslash skips the next
    // character. An unclosed string runs to the end of s.
    if (s[i] == '"') {
      for (i++; i < s.size() && s[i] != '"'; i++)
        if (s[i] == '\\') i++;
      return s.substr(start, std::min(s.size(), i + 1) - start);
    }
    while (i < s.size() && !isSpace(s[i]) && s[i] != '{' && s[i] != '[' && s[i] != '"') i++;
    return s.substr(start, i - start);
  }
  // Brackets are counted without telling braces from square brackets, and quoted text is skipped,
  // so `{"a":"}"} x` yields `{"a":"}"}`. If the depth never returns to zero, the rest of s is
  // returned and the parser decides.
  int depth = 0;
  for (; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      for (i++; i < s.size() && s[i] != '"'; i++)
        if (s[i] == '\\') i++;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return s.substr(start, i + 1 - start);
    }
  }
  return s.substr(start);
}

// Reads the first value of body into a record, refusing keys it lacks.
base::Outcome strictJSON(std::string_view body, const std::function<void(base::JsonObjectReader&)>& fields) {
  // Bytes after the first value are covered by the signature but never parsed.
  auto doc = base::ParseJson(firstValue(body));
  if (!doc) return base::Fail(doc.error());
  base::JsonObjectReader r(*doc, /*strict=*/true);
  fields(r);
  return r.Finish();
}

base::Outcome readFile(const base::JsonValue& v, File* f) {
  base::JsonObjectReader r(v, /*strict=*/true);
  r.Read("url", &f->URL).Read("sha256", &f->SHA256).Read("size", &f->Size);
  return r.Finish();
}

std::string expiry(const base::Time& t) { return t.Format(base::kRFC3339); }

// A zero time, as left when "expires" is absent, counts as expired. An expiry exactly equal to now
// is still valid.
bool expired(const base::Time& expires, const base::Time& now) { return expires.IsZero() || expires.Before(now); }

}  // namespace

base::Result<std::vector<std::string>> VerifyKeys(std::string_view body, std::string_view sig,
                                                  const std::vector<std::string>& roots, const base::Time& now) {
  if (!verifyAny(roots, kKeyListContext, body, sig)) return base::Fail("keys.json is not signed by a trusted root key");
  KeySet set;
  auto st = strictJSON(body, [&](base::JsonObjectReader& r) { r.Read("keys", &set.Keys).Read("expires", &set.Expires); });
  if (!st) return base::Fail(base::Wrap(st.error(), "keys.json"));
  if (expired(set.Expires, now)) return base::Fail("keys.json expired " + expiry(set.Expires));
  std::string joined;
  // Joining with commas lets ParseKeys apply the same 32-byte rule as the build's root key text,
  // so ["k1","k2"] becomes "k1,k2". Blank entries are skipped there, so an empty result needs the
  // separate check below.
  for (size_t i = 0; i < set.Keys.size(); i++) joined += (i ? "," : "") + set.Keys[i];
  auto keys = ParseKeys(joined);
  if (!keys) return base::Fail(base::Wrap(keys.error(), "keys.json"));
  if (keys->empty()) return base::Fail("keys.json lists no signing keys");
  return keys;
}

base::Result<Notice> verifyRelease(std::string_view body, std::string_view sig, const std::vector<std::string>& keys,
                                   std::string_view channel, std::string_view platform, const base::Time& now) {
  if (!verifyAny(keys, kReleaseContext, body, sig))
    return base::Fail("release.json is not signed by a current signing key");
  Notice n;
  auto st = strictJSON(body, [&](base::JsonObjectReader& r) {
    r.Read("product", &n.Product)
        .Read("channel", &n.Channel)
        .Read("version", &n.Version)
        .Read("platform", &n.Platform)
        .Read("msi", [&](const base::JsonValue& v) { return readFile(v, &n.MSI); })
        .Read("published", &n.Published)
        .Read("expires", &n.Expires)
        .Read("urgent", &n.Urgent);
  });
  if (!st) return base::Fail(base::Wrap(st.error(), "release.json"));
  if (n.Product != kProduct)
    return base::Fail(fmt::format("release is for {}, not {}", base::Quote(n.Product), base::Quote(kProduct)));
  if (n.Channel != channel)
    return base::Fail(fmt::format("release is for channel {}, not {}", base::Quote(n.Channel), base::Quote(channel)));
  if (n.Platform != platform) return base::Fail(fmt::format("release is for {}, this is {}", n.Platform, platform));
  if (expired(n.Expires, now)) return base::Fail("release notice expired " + expiry(n.Expires));
  // The size bounds are inclusive: 536870912 bytes passes, and one byte more fails.
  if (n.MSI.Size < 1 || n.MSI.Size > kMaxInstallerSize)
    return base::Fail(fmt::format("release names an implausible size, {} bytes", n.MSI.Size));
  if (n.MSI.URL.empty()) return base::Fail("release names no download");
  if (auto d = base::HexDecode(n.MSI.SHA256); !d || d->size() != crypto::kSha256Size)
    return base::Fail("release names no valid SHA-256");
  // Only the version's form is checked here. Whether it is newer than the running version is
  // decided by the caller.
  if (auto v = CheckVersion(n.Version); !v) return base::Fail(base::Wrap(v.error(), "release version"));
  return n;
}

}  // namespace update
