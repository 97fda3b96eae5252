/*
 * Parses URL text into Url's parts, rebuilds it whole or with secrets hidden, resolves references
 * against a base and escapes path segments. ParseUrl checks characters first, then peels off
 * fragment, query, scheme and authority in that order, leaving the rest as the path. build serves
 * both String and Redacted; redaction masks user info, agent tokens in paths (via redactPath) and
 * query text. Text that does not parse goes through redactText instead, and RedactAddresses finds
 * http and https addresses inside free text and hands each to RedactUrl.
 */
#include "http/url.h"

#include <cctype>

#include <fmt/format.h>

#include "base/gofmt.h"

namespace http {
namespace {

// The mask written in place of user info and agent tokens.
constexpr std::string_view kHidden = "xxxxx";

// The backend names a PC by its agent token in paths such as
// /v1/agents/TOKEN/jobs/failed: a segment after "agents" that more segments
// follow is that token ("/v1/agents/register" holds none).
std::string redactPath(std::string_view path) {
  std::string out;
  bool afterAgents = false;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    // more is false for a last segment, or one followed only by a trailing slash, so
    // "/v1/agents/register" and "/v1/agents/T/" stay shown. Trace "/v1/agents/T/jobs": segments
    // "", "v1", "agents", then "T" with more true becomes "xxxxx", giving "/v1/agents/xxxxx/jobs".
    bool more = slash != std::string_view::npos && slash + 1 < path.size();
    out += afterAgents && more && !seg.empty() ? kHidden : seg;
    afterAgents = seg == "agents";
    if (slash == std::string_view::npos) break;
    out += '/';
    path.remove_prefix(slash + 1);
  }
  return out;
}

// Address text that does not parse, part by part: no user-info before the
// host, no token in the path, nothing after "?".
std::string redactText(std::string_view raw) {
  std::string_view rest = raw;
  std::string out;
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
    out = std::string(rest.substr(0, sep + 3));
    rest.remove_prefix(sep + 3);
    std::string_view authority = rest.substr(0, rest.find('/'));
    // The last "@" of the authority ends the user info, so a password holding "@" is hidden whole.
    // Without "://", no user info is looked for.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out += std::string(kHidden) + "@";
      rest.remove_prefix(at + 1);
    }
  }
  out += redactPath(rest);
  if (raw.find('?') != std::string_view::npos) out += "?...";
  return out;
}

// Go's wording, with the address shown as every message shows one.
base::Error parseError(std::string_view raw, std::string_view why) {
  return base::Error(fmt::format("parse {}: {}", base::Quote(redactText(raw)), why));
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Percent escapes must be complete; control characters and blanks are never
// part of an address.
std::string checkChars(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Bytes below 0x21 cover every control character and the space, and 0x7f is DEL; bytes above
    // 0x7f pass.
    if (c < 0x21 || c == 0x7f) return "invalid character " + base::Quote(std::string(1, s[i])) + " in URL";
    if (c == '%') {
      // An escape needs two hex digits after "%": a "%4" at the end or a "%zz" fails, quoting up
      // to three characters from the "%".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
        return fmt::format("invalid URL escape {}", base::Quote(s.substr(i, 3)));
    }
  }
  return "";
}

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

base::Result<Url> ParseUrl(std::string_view raw) {
  if (std::string why = checkChars(raw); !why.empty()) return base::Fail(parseError(raw, why));
  Url u;
  std::string_view rest = raw;
  // The fragment is split off before the query, so a "?" after "#" stays part of the fragment.
  if (size_t h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = std::string(rest.substr(h + 1));
    rest = rest.substr(0, h);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    // forceQuery remembers a bare "?" so that String writes it back.
    u.forceQuery = u.rawQuery.empty();
    rest = rest.substr(0, q);
  }
  if (size_t colon = rest.find(':'); colon != std::string_view::npos) {
    std::string_view scheme = rest.substr(0, colon);
    size_t slash = rest.find('/');
    // A colon ends a scheme only when no "/" comes before it, so "a/b:c" is all path. An empty or
    // malformed scheme before such a colon fails, e.g. ":x" or "1a:b".
    if (slash == std::string_view::npos || colon < slash) {
      if (scheme.empty()) return base::Fail(parseError(raw, "missing protocol scheme"));
      if (!validScheme(scheme)) return base::Fail(parseError(raw, "first path segment in URL cannot contain colon"));
      u.scheme = lower(scheme);
      rest = rest.substr(colon + 1);
    }
  }
  // Only text starting with "//" has an authority. The host then runs to the next "/", and the
  // rest, slash included, is the path.
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view info = authority.substr(0, at);
      authority = authority.substr(at + 1);
      u.hasUser = true;
      // User and password split at the first colon, so a password may itself contain colons.
      if (size_t c = info.find(':'); c != std::string_view::npos) {
        u.user = std::string(info.substr(0, c));
        u.password = std::string(info.substr(c + 1));
        u.hasPassword = true;
      } else {
        u.user = std::string(info);
      }
    }
    // A port, when present, is digits only.
    std::string_view hostPart = authority;
    // For a bracketed host only what follows "]" is checked, and it must be empty or start with
    // ":"; otherwise the last colon starts the port. "host:" leaves an empty port, which passes.
    if (hostPart.starts_with("[")) {
      size_t close = hostPart.find(']');
      if (close == std::string_view::npos) return base::Fail(parseError(raw, "missing ']' in host"));
      hostPart = hostPart.substr(close + 1);
      if (!hostPart.empty() && hostPart[0] != ':')
        return base::Fail(parseError(raw, fmt::format("invalid port {} after host", base::Quote(hostPart))));
    } else if (size_t c = hostPart.rfind(':'); c != std::string_view::npos) {
      hostPart = hostPart.substr(c);
    } else {
      hostPart = {};
    }
    if (!hostPart.empty()) {
      for (char ch : hostPart.substr(1))
        if (!std::isdigit(static_cast<unsigned char>(ch)))
          return base::Fail(parseError(raw, fmt::format("invalid port {} after host", base::Quote(hostPart))));
    }
    // host keeps the port but not the user info.
    u.host = std::string(authority);
  }
  u.path = std::string(rest);
  return u;
}

std::string Url::Hostname() const {
  std::string_view h = host;
  if (h.starts_with("[")) {
    size_t close = h.find(']');
    // An unclosed bracket takes everything after "["; "[::1]:80" gives "::1", and
    // "example.com:443" gives "example.com".
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  if (size_t c = h.rfind(':'); c != std::string_view::npos) return std::string(h.substr(0, c));
  return std::string(h);
}

std::string Url::Port() const {
  std::string_view h = host;
  size_t from = 0;
  // The colon search starts at "]", so the colons inside an IPv6 address are skipped: "[::1]:80"
  // gives "80".
  if (h.starts_with("[")) from = h.find(']');
  if (from == std::string_view::npos) return "";
  size_t c = h.find(':', from);
  return c == std::string_view::npos ? "" : std::string(h.substr(c + 1));
}


static std::string build(const Url& u, bool redact) {
  std::string s;
  if (!u.scheme.empty()) s += u.scheme + ":";
  if (!u.host.empty() || u.hasUser || u.scheme == "http" || u.scheme == "https") {
    s += "//";
    if (u.hasUser && redact) {
      s += std::string(kHidden) + "@";  // a user name alone can be the credential
    } else if (u.hasUser) {
      s += u.user;
      if (u.hasPassword) s += ":" + u.password;
      s += "@";
    }
    s += u.host;
  }
  // A relative path gets a separating "/" when there is a host, so path "x" with host "h" prints
  // "//h/x".
  if (!u.path.empty() && u.path[0] != '/' && !u.host.empty()) s += "/";
  s += redact ? redactPath(u.path) : u.path;
  if (!u.rawQuery.empty()) s += redact ? "?..." : "?" + u.rawQuery;
  else if (u.forceQuery) s += "?";
  // Redacted drops the fragment entirely, while String keeps everything, password included.
  if (!u.fragment.empty() && !redact) s += "#" + u.fragment;
  return s;
}

std::string Url::String() const { return build(*this, false); }
std::string Url::Redacted() const { return build(*this, true); }

std::string RedactUrl(std::string_view raw) {
  if (auto u = ParseUrl(raw)) return u->Redacted();
  // Unparsable text still has its user info, agent tokens and query hidden, by redactText.
  return redactText(raw);
}

namespace {

// Where the next "http://" or "https://" (any case) begins, or npos.
size_t nextAddress(std::string_view text, size_t from) {
  for (size_t i = text.find("://", from); i != std::string_view::npos; i = text.find("://", i + 3)) {
    auto is = [&](std::string_view scheme) {
      if (i < scheme.size()) return false;
      std::string_view before = text.substr(i - scheme.size(), scheme.size());
      for (size_t k = 0; k < scheme.size(); k++)
        if (std::tolower(static_cast<unsigned char>(before[k])) != scheme[k]) return false;
      return true;
    };
    if (is("https")) return i - 5;
    if (is("http")) return i - 4;
  }
  return std::string_view::npos;
}

bool endsAddress(char c) {
  return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

}  // namespace

std::string RedactAddresses(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t at = nextAddress(text, 0); at != std::string_view::npos; at = nextAddress(text, done)) {
    size_t end = at;
    while (end < text.size() && !endsAddress(text[end])) end++;
    // Text between addresses is copied unchanged; done moves past each address, so the next search
    // starts after it.
    out.append(text.substr(done, at - done));
    out += RedactUrl(text.substr(at, end - at));
    done = end;
  }
  out.append(text.substr(done));
  return out;
}

namespace {

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // A "/.." step drops the last segment already written, along with its slash: "/a/b/../c"
      // reaches out "/a/b" and in "/../c", leaves "/a", and ends as "/a/c".
      size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Otherwise one segment, with its leading slash if any, moves to the output.
      size_t next = in.find('/', in.starts_with("/") ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
  return out;
}

bool hasAuthority(const Url& u) { return !u.host.empty() || u.hasUser; }
bool hasQuery(const Url& u) { return !u.rawQuery.empty() || u.forceQuery; }

}  // namespace

Url ResolveReference(const Url& base, const Url& ref) {
  // ref's fragment is always kept. Its query is kept in every case except an empty path with no
  // query of its own.
  Url t = ref;
  if (!ref.scheme.empty()) {
    t.path = removeDotSegments(ref.path);
    return t;
  }
  t.scheme = base.scheme;
  if (hasAuthority(ref)) {
    t.path = removeDotSegments(ref.path);
    return t;
  }
  t.host = base.host;
  t.user = base.user;
  t.password = base.password;
  t.hasUser = base.hasUser;
  t.hasPassword = base.hasPassword;
  // An empty path reuses base's path unchanged, without removing dot segments.
  if (ref.path.empty()) {
    t.path = base.path;
    if (!hasQuery(ref)) {
      t.rawQuery = base.rawQuery;
      t.forceQuery = base.forceQuery;
    }
    return t;
  }
  if (ref.path.starts_with("/")) {
    t.path = removeDotSegments(ref.path);
    return t;
  }
  std::string merged;
  // A base with an authority but no path merges as if its path were "/". Otherwise ref replaces
  // everything after base's last "/": base "/a/b.json" and ref "c.json" give "/a/c.json", and a
  // base path with no slash leaves ref as it is.
  if (hasAuthority(base) && base.path.empty()) {
    merged = "/" + ref.path;
  } else {
    size_t slash = base.path.rfind('/');
    merged = (slash == std::string::npos ? std::string() : base.path.substr(0, slash + 1)) + ref.path;
  }
  t.path = removeDotSegments(merged);
  return t;
}

bool IsLoopbackName(std::string_view hostname) { return hostname == "127.0.0.1" || hostname == "localhost"; }

std::string EscapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Each byte outside the unreserved set becomes %XX in upper-case hex, so a multi-byte UTF-8
    // character yields one escape per byte; " " gives "%20" and "/" gives "%2F".
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace http
