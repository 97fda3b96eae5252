/*
 * Checks for and downloads signed updates. Check fetches keys.json and its .sig under the base
 * URL, verifies the key list against the build's root keys, then fetches the channel's
 * release.json and .sig, verifies them with those keys for this platform, and compares the release
 * version with Current. Download resolves the installer URL against the same base and streams the
 * body into a randomly named .part file while hashing it. It renames that file to a version-named
 * target only once its size and SHA-256 match the signed values, and it reuses a target that
 * already matches. Every request goes through get, which follows at most four redirects, applies
 * allowedURL to each hop, and refuses to leave HTTPS once it has started there.
 */
#include "update/checker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/gofmt.h"
#include "base/path.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "platform/filesystem.h"
#include "platform/installer.h"
#include "update/version.h"

namespace update {
namespace {

using Steady = std::chrono::steady_clock;

// Cap on every document and signature. fetch passes kMaxDocument + 1 as the body limit, so a body
// of exactly 65536 bytes can be told apart from a larger one.
constexpr size_t kMaxDocument = 65536;
// These limits cover a whole redirect chain, not each request within it.
constexpr base::Duration kDocumentLimit = std::chrono::seconds(30);
constexpr base::Duration kDownloadLimit = std::chrono::minutes(30);
// made is counted after each response, so the fifth response that is itself a redirect fails; at
// most four redirects are followed.
constexpr int kMaxRequests = 5;  // the first and four redirects

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isLoopbackV4(std::string_view h) {
  int parts = 0, first = -1;
  for (size_t start = 0;;) {
    size_t dot = h.find('.', start);
    std::string_view p = h.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!allDigits(p) || p.size() > 3) return false;
    int value = 0;
    for (char c : p) value = value * 10 + (c - '0');
    if (value > 255) return false;
    if (parts++ == 0) first = value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4 && first == 127;
}

// Returns 1 to 4 hex digits of either case as 0 to 0xffff, or -1 for anything else.
int hexWord(std::string_view g) {
  if (g.empty() || g.size() > 4) return -1;
  int w = 0;
  for (char c : g) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    w = w * 16 + d;
  }
  return w;
}

// An empty string gives no groups, so "::" leaves both sides empty. A leading ":" gives an empty
// group, which hexWord later turns into -1.
std::vector<std::string_view> splitColons(std::string_view s) {
  std::vector<std::string_view> out;
  if (s.empty()) return out;
  for (size_t start = 0;;) {
    size_t c = s.find(':', start);
    out.push_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) return out;
    start = c + 1;
  }
}

// "::1" in any of its spellings, and IPv4 loopback mapped into IPv6
// ("::ffff:127.0.0.1").
bool isLoopbackV6(std::string_view h) {
  // A second "::" is rejected, and ":::" counts as one here.
  size_t gap = h.find("::");
  if (gap != std::string_view::npos && h.find("::", gap + 1) != std::string_view::npos) return false;
  auto head = splitColons(gap == std::string_view::npos ? h : h.substr(0, gap));
  auto tail = gap == std::string_view::npos ? std::vector<std::string_view>{} : splitColons(h.substr(gap + 2));
  // last is whichever list ends the address, the list that may carry a dotted IPv4 tail.
  auto& last = gap == std::string_view::npos ? head : tail;
  std::string_view v4;
  // A dotted last group stands in for two hex words, so only 6 hex words are expected instead of
  // 8.
  if (!last.empty() && last.back().find('.') != std::string_view::npos) {
    v4 = last.back();
    last.pop_back();
  }
  size_t want = v4.empty() ? 8 : 6, have = head.size() + tail.size();
  // Without "::" the count must match exactly. With "::" it must stand for at least one zero word,
  // so fewer groups than wanted are required.
  if (gap == std::string_view::npos ? have != want : have >= want) return false;
  std::vector<int> words;
  for (auto g : head) words.push_back(hexWord(g));
  // Fills the "::" gap with zeros so the tail lands at the end. For "::1", seven zeros come first
  // and then 1.
  words.resize(want - tail.size(), 0);
  for (auto g : tail) words.push_back(hexWord(g));
  if (std::any_of(words.begin(), words.end(), [](int w) { return w < 0; })) return false;
  bool zeros5 = std::all_of(words.begin(), words.begin() + 5, [](int w) { return w == 0; });
  if (!v4.empty()) return zeros5 && words[5] == 0xffff && isLoopbackV4(v4);
  return zeros5 && words[5] == 0 && words[6] == 0 && words[7] == 1;
}

// A colon marks an IPv6 literal. Host names such as "localhost" fail both parsers.
bool isLoopbackIP(std::string_view host) {
  return host.find(':') != std::string_view::npos ? isLoopbackV6(host) : isLoopbackV4(host);
}

// Only these statuses are followed; 300 and 304 come back as ordinary responses.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

base::Error requestError(const http::Url& u, std::string_view why) {
  return base::Error(fmt::format("Get {}: {}", base::Quote(u.Redacted()), why));
}

using Sink = std::function<bool(int status, std::string_view data)>;

// A GET of u under the redirect rule, within limit for the whole chain.
base::Result<http::Response> get(const base::Context& ctx, http::Client& client, const http::Url& u,
                                 base::Duration limit, size_t maxBody, const Sink& sink) {
  // One deadline covers every hop of the chain.
  const Steady::time_point deadline = Steady::now() + limit;
  // Taken from the starting URL only, so a chain that starts on loopback http may go on over http.
  const bool fromHttps = u.scheme == "https";
  http::Url at = u;
  for (int made = 0;;) {
    http::Request req;
    req.url = at.String();
    req.cancelled = http::CancelOn(ctx);
    // The sink sees body data of every hop, redirects included, together with that hop's status.
    if (sink) req.onReplyBody = sink;
    // A late hop still gets at least one tick rather than a zero or negative timeout.
    base::Duration left = std::max<base::Duration>(deadline - Steady::now(), base::Duration(1));
    auto resp = client.Do(req, {.timeout = left, .maxBody = maxBody});
    made++;
    if (!resp) return resp;
    std::string location = resp->headers.Get("Location");
    // A redirect without a Location is handed back as is, and callers then fail on its non-200
    // status.
    if (!isRedirect(resp->status) || location.empty()) return resp;
    auto ref = http::ParseUrl(location);
    if (!ref) return base::Fail(requestError(at, "failed to parse Location header " + base::Quote(location) + ": " +
                                                     ref.error().Message()));
    // A relative Location resolves against the current hop, not against the first URL.
    http::Url target = http::ResolveReference(at, *ref);
    if (made >= kMaxRequests) return base::Fail(requestError(target, "too many redirects"));
    if (fromHttps && target.scheme != "https")
      return base::Fail(requestError(target, "redirected off HTTPS to " + target.Redacted()));
    // Each hop must pass allowedURL, so a redirect cannot reach plain http off loopback.
    if (auto st = allowedURL(target); !st) return base::Fail(requestError(target, st.error().Message()));
    at = std::move(target);
  }
}

// Without an injected client, each call builds a new one.
std::shared_ptr<http::Client> clientOf(const Checker& c) { return c.Client ? c.Client : http::NewClient(); }

base::Result<http::Url> baseURL(const Checker& c) {
  std::string raw = c.Base;
  if (!raw.ends_with("/")) raw += "/";
  auto u = http::ParseUrl(raw);
  if (!u) return base::Fail(base::Wrap(u.error(), "update URL"));
  if (auto st = allowedURL(*u); !st) return base::Fail(st.error());
  return u;
}

base::Result<std::string> fetch(const base::Context& ctx, http::Client& client, const http::Url& root,
                                const std::string& name) {
  auto ref = http::ParseUrl(name);
  if (!ref) return base::Fail(base::Wrap(ref.error(), name));
  auto resp = get(ctx, client, http::ResolveReference(root, *ref), kDocumentLimit, kMaxDocument + 1, nullptr);
  if (!resp) return base::Fail(resp.error());
  // This also catches a redirect that had no Location.
  if (resp->status != 200) return base::Fail(name + ": " + resp->statusText);
  if (resp->body.size() > kMaxDocument)
    return base::Fail(fmt::format("{} is larger than {} bytes", name, kMaxDocument));
  return std::move(resp->body);
}

struct Signed {
  std::string body, sig;
};

base::Result<Signed> fetchSigned(const base::Context& ctx, http::Client& client, const http::Url& root,
                                 const std::string& name) {
  // The body is fetched before its .sig, and either failure ends the fetch.
  auto body = fetch(ctx, client, root, name);
  if (!body) return base::Fail(body.error());
  auto sig = fetch(ctx, client, root, name + ".sig");
  if (!sig) return base::Fail(sig.error());
  return Signed{std::move(*body), std::move(*sig)};
}

// 1 to 32 of a-z, 0-9 and "-".
bool validName(std::string_view s) {
  // The channel becomes a path segment, so this rule keeps "/" and "." out of
  // "channel/release.json".
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Case-insensitive, so the signed digest may be upper- or lowercase hex.
bool digestEqual(std::string_view hexDigest, std::string_view want) { return base::EqualFold(hexDigest, want); }

// Whether the file at path holds exactly the signed bytes. Reads at most
// size + 1 bytes, so a file that has grown is told apart without reading it
// whole.
base::Result<bool> hashMatches(const std::string& path, const File& f) {
  auto file = platform::RealFileSystem().OpenRead(path);
  if (!file) return base::Fail(file.error());
  crypto::Sha256 h;
  std::string buf(1 << 20, '\0');
  // For Size 10, want is 11. An 11-byte file gives got 11 and fails; a 10-byte file stops on a
  // short read at 10.
  uint64_t want = static_cast<uint64_t>(f.Size) + 1, got = 0;
  while (got < want) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), want - got));
    auto r = (*file)->ReadAt(buf.data(), n, got);
    if (!r) return base::Fail(r.error());
    h.Update(std::string_view(buf.data(), *r));
    got += *r;
    // A short read is taken as the end of the file.
    if (*r < n) break;
  }
  (*file)->Close();
  // The hash is compared only when the length is exactly right.
  return got == static_cast<uint64_t>(f.Size) && digestEqual(base::HexEncode(h.Final()), f.SHA256);
}

}  // namespace

// https is allowed for any host; plain http only for a loopback IP literal.
base::Outcome allowedURL(const http::Url& u) {
  if (u.scheme == "https") return {};
  if (u.scheme == "http" && isLoopbackIP(u.Hostname())) return {};
  return base::Fail("update URL must be https: " + u.Redacted());
}

base::Result<std::optional<Notice>> Checker::Check(const base::Context& ctx) const {
  // Fails before any network access when the build has no root keys.
  if (Roots.empty()) return base::Fail("no update root keys in this build");
  auto root = baseURL(*this);
  if (!root) return base::Fail(root.error());
  // Now lets a test fix the time used by both verifications.
  const base::Time now = Now ? Now() : base::Now(base::RealClock());
  auto client = clientOf(*this);

  auto keyList = fetchSigned(ctx, *client, *root, "keys.json");
  if (!keyList) return base::Fail(keyList.error());
  // The key list is trusted only once the roots verify it, and only then is it used on the
  // release.
  auto keys = VerifyKeys(keyList->body, keyList->sig, Roots, now);
  if (!keys) return base::Fail(keys.error());

  std::string channel = Channel.empty() ? "stable" : Channel;
  if (!validName(channel)) return base::Fail("channel " + base::Quote(channel) + " is not a valid name");
  auto release = fetchSigned(ctx, *client, *root, channel + "/release.json");
  if (!release) return base::Fail(release.error());
  auto notice = verifyRelease(release->body, release->sig, *keys, channel,
                              Platform.empty() ? std::string(platform::ReleasePlatform()) : Platform, now);
  if (!notice) return base::Fail(notice.error());

  auto cmp = CompareVersions(notice->Version, Current);
  if (!cmp) return base::Fail(cmp.error());
  // Only a strictly newer version yields a Notice. An equal or older version gives an empty
  // optional, not an error.
  if (*cmp > 0) return std::optional<Notice>(std::move(*notice));
  return std::optional<Notice>();
}

base::Result<std::string> Checker::Download(const base::Context& ctx, const Notice& n, const std::string& dir) const {
  auto root = baseURL(*this);
  if (!root) return base::Fail(root.error());
  // The installer URL may be relative to the base or absolute, so allowedURL is applied after
  // resolving.
  auto ref = http::ParseUrl(n.MSI.URL);
  if (!ref) return base::Fail(base::Wrap(ref.error(), "download URL"));
  http::Url url = http::ResolveReference(*root, *ref);
  if (auto st = allowedURL(url); !st) return base::Fail(st.error());
  // The version names a file; only a verified dotted number may do so.
  if (auto st = CheckVersion(n.Version); !st) return base::Fail(base::Wrap(st.error(), "release version"));
  // Bounds the size before anything is written. Size + 1 later becomes the body limit.
  if (n.MSI.Size < 1 || n.MSI.Size > kMaxInstallerSize)
    return base::Fail(fmt::format("release names an implausible size, {} bytes", n.MSI.Size));

  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st) return base::Fail(st.error());
  std::string target = base::filepath::Join(dir, "Ostrel-" + n.Version + std::string(platform::InstallerExtension()));
  // A target that already holds the signed bytes is returned with no network access. Any error
  // from hashMatches, such as a missing file, falls through to a fresh download.
  if (auto same = hashMatches(target, n.MSI); same && *same) return target;

  // 8 random bytes give 16 hex characters, and the exclusive open keeps two downloads in one
  // folder from sharing a .part file.
  auto random = crypto::RandomBytes(8);
  if (!random) return base::Fail(random.error());
  std::string part = base::filepath::Join(dir, "download-" + base::HexEncode(*random) + ".part");
  auto out = platform::RealFileSystem().OpenWrite(part, 0644, platform::WriteMode::kExclusive);
  if (!out) return base::Fail(base::Wrap(out.error(), "download"));
  bool renamed = false;
  // On every return before the rename, this closes and deletes the .part file. Once renamed is
  // true, the renamed target is left alone.
  struct RemovePart {
    platform::WritableFile& file;
    const std::string& path;
    const bool& keep;
    ~RemovePart() {
      if (keep) return;
      (void)file.Close();
      (void)platform::RealFileSystem().Remove(path);
    }
  } cleanup{**out, part, renamed};

  crypto::Sha256 hash;
  int64_t count = 0;
  std::optional<base::Error> writeErr;
  auto sink = [&](int status, std::string_view data) {
    // Bodies of redirects and error pages are skipped, so only the final 200 body is written and
    // hashed.
    if (status != 200) return true;  // an error page or a redirect is not the installer
    if (auto st = (*out)->Write(data); !st) {
      writeErr = st.error();
      return false;
    }
    hash.Update(data);
    count += static_cast<int64_t>(data.size());
    return true;
  };
  // A body larger than Size can still reach the sink, and the count check below then rejects it.
  auto resp = get(ctx, *clientOf(*this), url, kDownloadLimit, static_cast<size_t>(n.MSI.Size) + 1, sink);
  // Checked before resp, so a failed write is reported as such rather than as the request's own
  // result.
  if (writeErr) return base::Fail(base::Wrap(*writeErr, "download"));
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) return base::Fail("download: " + resp->statusText);
  if (auto st = (*out)->Close(); !st) return base::Fail(base::Wrap(st.error(), "download"));
  if (count != n.MSI.Size) return base::Fail(fmt::format("download is {} bytes, the release says {}", count, n.MSI.Size));
  if (!digestEqual(base::HexEncode(hash.Final()), n.MSI.SHA256))
    return base::Fail("download does not match the signed SHA-256");
  // The target name is given only to bytes whose size and hash have both been checked.
  if (auto st = platform::RealFileSystem().Rename(part, target); !st) return base::Fail(st.error());
  renamed = true;
  return target;
}

// Rehashes a downloaded installer before use, so a change since Download is caught.
base::Outcome Verify(const std::string& path, const Notice& n) {
  auto same = hashMatches(path, n.MSI);
  if (!same) return base::Fail(same.error());
  if (!*same) return base::Fail("the downloaded installer no longer matches its signed hash");
  return {};
}

}  // namespace update
