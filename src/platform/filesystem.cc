#include "platform/filesystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "base/path.h"
#include "platform/host.h"

namespace platform {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp.";

bool lowerHexOrDash(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'; }

// Drawn once per process: tells this process's saves from those of a
// process elsewhere that writes into the same shared folder.
uint32_t processSalt() {
  static const uint32_t salt = [] {
    std::random_device rd;
    return static_cast<uint32_t>(rd());
  }();
  return salt;
}

}  // namespace

std::string TemporaryPath(const std::string& path) {
  static std::atomic<uint64_t> saves{0};
  const uint64_t n = saves.fetch_add(1) + 1;
  // The count stirred into the salt, so the random part changes per save.
  const uint32_t mix = processSalt() ^ static_cast<uint32_t>(n * 0x9E3779B97F4A7C15ull >> 32);
  return fmt::format("{}{}{:x}-{:x}-{:08x}", path, kTemporaryMark, static_cast<uint32_t>(ProcessId()), n, mix);
}

bool IsTemporaryName(std::string_view name) {
  if (name.ends_with(".tmp")) return true;
  size_t at = name.rfind(kTemporaryMark);
  if (at == std::string_view::npos) return false;
  std::string_view suffix = name.substr(at + kTemporaryMark.size());
  return !suffix.empty() && std::all_of(suffix.begin(), suffix.end(), lowerHexOrDash);
}

namespace {

constexpr std::chrono::minutes kStaleTemporaryAge{10};

}  // namespace

namespace {

// When this process last looked for path's leftovers. A leftover is only
// removed once it is ten minutes old, so a look every few minutes per path
// removes each soon enough; a store saved every few seconds (the heartbeat)
// does not list its folder at every save. Kept to a few paths: a store of
// many names (the spool) just looks again.
bool lookedLately(const std::string& path) {
  static std::mutex mu;
  static std::map<std::string, std::chrono::steady_clock::time_point> looked;
  constexpr std::chrono::minutes kLookEvery{2};
  constexpr size_t kPaths = 32;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu);
  auto it = looked.find(path);
  if (it != looked.end() && now - it->second < kLookEvery) return true;
  if (it == looked.end() && looked.size() >= kPaths) looked.clear();
  looked[path] = now;
  return false;
}

}  // namespace

void RemoveStaleTemporaries(FileSystem& fs, const std::string& path) {
  if (lookedLately(path)) return;
  const std::string dir = base::filepath::Dir(path);
  const std::string own = base::filepath::Base(path) + ".tmp";
  auto entries = fs.ListDir(dir);
  if (!entries) return;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const int64_t age = std::chrono::duration_cast<std::chrono::nanoseconds>(kStaleTemporaryAge).count();
  for (const DirEntry& e : *entries) {
    if (!e.statOk || !e.stat.IsRegular() || now - e.stat.modNanos <= age) continue;
    if (!e.name.starts_with(own) || (e.name.size() > own.size() && e.name[own.size()] != '.')) continue;
    if (IsTemporaryName(e.name)) (void)fs.Remove(base::filepath::Join(dir, e.name));
  }
}

bool SameFileState(const FileStat& a, const FileStat& b) {
  const FileId none;
  return a.type == b.type && a.size == b.size && a.modNanos == b.modNanos && a.changeNanos == b.changeNanos &&
         (a.id == none || b.id == none || a.id == b.id);
}

bool IsExist(const base::Error& err) {
  const base::SysError* s = err.As<base::SysError>();
  return s && s->code == EEXIST;
}

base::Result<bool> SameFolderResolved(FileSystem& fs, std::string_view a, std::string_view b) {
  auto text = base::filepath::SameFolderText(a, b);
  if (!text || *text) return text;
  auto ra = fs.ResolvePath(a);
  if (!ra) return base::Fail(ra.error());
  auto rb = fs.ResolvePath(b);
  if (!rb) return base::Fail(rb.error());
  if (base::filepath::SameText(*ra, *rb)) return true;
  auto sa = fs.Stat(*ra);
  auto sb = fs.Stat(*rb);
  if (!sa || !sb) return false;
  return sa->id == sb->id && sa->id != FileId{};
}

base::Result<bool> WithinFolderResolved(FileSystem& fs, std::string_view inner, std::string_view outer) {
  auto resolved = fs.ResolvePath(inner);
  if (!resolved) return base::Fail(resolved.error());
  for (std::string at = *resolved;;) {
    auto same = SameFolderResolved(fs, at, outer);
    if (!same || *same) return same;
    std::string up = base::filepath::Dir(at);
    if (up == at) return false;
    at = std::move(up);
  }
}

}  // namespace platform
