/*
 * Keeps each document as a file named by its lower-cased key plus ".xml" in one folder, doing
 * every disk operation through platform::RealFileSystem. Open makes the folder and clears
 * temporary files left by an interrupted write. Put, Read and Remove check the key before touching
 * disk. Size and Digests rescan the folder on every call instead of keeping a count, so files
 * added or removed outside the spool show up at once.
 */
#include "spool/spool.h"

#include <algorithm>
#include <tuple>

#include "base/gofmt.h"
#include "base/path.h"
#include "platform/filesystem.h"

namespace spool {

const base::Error ErrSpoolFull = base::Error::Sentinel("spool is full");

namespace {

constexpr std::string_view kExt = ".xml";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A key is 16 to 128 hex digits of either case, so a name with a separator or a dot can never
// reach a file path.
bool validDigest(std::string_view key) {
  return key.size() >= 16 && key.size() <= 128 && std::all_of(key.begin(), key.end(), isHex);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

base::Result<Spool> Open(const std::string& dir, int64_t capBytes) {
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st)
    return base::Fail(base::Wrap(st.error(), "creating spool " + dir));
  auto names = platform::RealFileSystem().ListDir(dir);
  if (!names) return base::Fail(names.error());
  for (const platform::DirEntry& e : *names)
    if (platform::IsTemporaryName(e.name)) (void)platform::RealFileSystem().Remove(base::filepath::Join(dir, e.name));
  return Spool(dir, capBytes);
}

std::string Spool::path(std::string_view key) const {
  // Lower-casing makes keys that differ only in case map to one file, so Has, Put and Remove agree
  // whatever case the caller uses.
  return base::filepath::Join(dir_, lower(key) + std::string(kExt));
}

bool Spool::Has(std::string_view key) const {
  if (!validDigest(key)) return false;
  auto info = platform::RealFileSystem().Stat(path(key));
  return info && !info->IsDir();
}

base::Outcome Spool::Put(std::string_view key, std::string_view doc) const {
  if (!validDigest(key)) return base::Fail("spool: " + base::Quote(key) + " is not a digest");
  // A document already stored is kept and the call succeeds, so repeating a Put does no harm.
  if (Has(key)) return {};
  // With cap 1000 and 900 bytes stored, a 100-byte document gives exactly 1000 and is accepted,
  // while a 101-byte one is refused.
  if (cap_ > 0 && Size().bytes + static_cast<int64_t>(doc.size()) > cap_) return base::Fail(ErrSpoolFull);
  return platform::RealFileSystem().ReplaceFile(path(key), doc, {.mode = 0644, .sync = true, .syncDir = true});
}

std::optional<std::string> Spool::Get(std::string_view key) const {
  auto data = Read(key);
  if (!data) return std::nullopt;
  return std::move(*data);
}

base::Result<std::string> Spool::Read(std::string_view key) const {
  if (!validDigest(key)) return base::Fail("spool: " + base::Quote(key) + " is not a digest");
  return platform::RealFileSystem().ReadFile(path(key));
}

base::Outcome Spool::Remove(std::string_view key) const {
  if (!validDigest(key)) return {};
  auto st = platform::RealFileSystem().Remove(path(key));
  // A file that is already gone counts as removed, so removing twice is no error.
  if (!st && base::IsNotExist(st.error())) return {};
  return st;
}

std::vector<std::string> Spool::Digests() const {
  auto names = platform::RealFileSystem().ListDir(dir_);
  // A folder that cannot be listed reads as holding no keys.
  if (!names) return {};
  std::vector<std::tuple<int64_t, std::string>> found;
  for (const platform::DirEntry& e : *names) {
    if (e.stat.IsDir() || !e.statOk || !e.name.ends_with(kExt)) continue;
    std::string key = e.name.substr(0, e.name.size() - kExt.size());
    if (validDigest(key)) found.emplace_back(e.stat.modNanos, std::move(key));
  }
  // The tuples sort by modification time first and then by key, so documents with equal times come
  // out in name order.
  std::sort(found.begin(), found.end());
  std::vector<std::string> keys;
  keys.reserve(found.size());
  for (auto& [mod, key] : found) keys.push_back(std::move(key));
  return keys;
}

Usage Spool::Size() const {
  Usage u;
  auto names = platform::RealFileSystem().ListDir(dir_);
  if (!names) return u;
  for (const platform::DirEntry& e : *names) {
    if (e.stat.IsDir() || !e.statOk || !e.name.ends_with(kExt)) continue;
    u.bytes += e.stat.size;
    u.count++;
  }
  return u;
}

}  // namespace spool
