/*
 * Walks folder trees depth first, looking for files with EMS names, and builds one Candidate per
 * folder that holds any. Search fills in defaults, wraps the context in a timeout and runs one
 * walker per root. All walkers share the found and walked maps, so a folder reached again has its
 * files counted once. After the walk, each candidate's per-kind counts become its Kinds list, and
 * rank orders the result.
 */
#include <algorithm>
#include <compare>
#include <map>
#include <tuple>

#include "base/clock.h"
#include "base/path.h"
#include "discover/candidate.h"
#include "ems/envelope.h"
#include "ems/file_name.h"
#include "base/text.h"
#include "platform/filesystem.h"

namespace discover {
namespace {

// Depth is measured by separator count, taken relative to the root. For example, a root with 1
// separator and a path with 3 are 2 levels apart.
int separators(const std::string& path) { return static_cast<int>(std::count(path.begin(), path.end(), base::filepath::kSeparator)); }

// A folder as itself, wherever it is reached from: its file identity, or
// its path when the system gave none.
struct folderKey {
  platform::FileId id;
  std::string path;
  auto operator<=>(const folderKey& o) const {
    return std::tie(id.volume, id.index, path) <=> std::tie(o.id.volume, o.id.index, o.path);
  }
};

folderKey keyOf(const std::string& dir, const platform::FileId& id) {
  // A zero index is taken as no identity, and such folders are keyed by their path instead.
  if (id.index != 0) return {id, ""};
  return {{}, dir};
}

struct walker {
  const base::Context& ctx;
  int depth;
  int rootLevel;
  std::map<std::string, Candidate>& found;
  // Every folder walked so far, from any root, with how many levels below
  // it the walk could go. Its files count once; reached again from a root
  // that lets the walk go deeper, only its folders are walked again.
  std::map<folderKey, int>& walked;
  bool stopped = false;

  // A folder exactly depth levels below the root is entered. With depth 6, a folder at level 6 has
  // its files counted, but its subfolders at level 7 fail this test.
  bool enter(const std::string& dir) const {
    return !skipDir(base::filepath::Base(dir)) && separators(dir) - rootLevel <= depth;
  }

  void file(const std::string& dir, const platform::DirEntry& e) {
    auto name = ems::ParseFileName(e.name);
    if (!name) return;
    Candidate& c = found[dir];
    c.Dir = dir;
    ++c.Files;
    ++c.counts[name->Kind];
    // Only an .ENV file that ReadEnvelope accepts counts as an envelope; Likely and rank depend on
    // this count.
    if (name->Kind == "ENV" && ems::ReadEnvelope(base::filepath::Join(dir, e.name))) ++c.Envelopes;
    if (e.statOk) {
      ems::Time mod = ems::Time::FromUnixNano(e.stat.modNanos);
      if (mod > c.Newest) c.Newest = mod;
    }
  }

  // Depth first, entries in lexical order, the folder itself already
  // accepted by the caller.
  void walk(const std::string& dir, const platform::FileId& id) {
    // room is how many more levels this visit may go down. For example, depth 6 at level 2 gives
    // room 4.
    const int room = depth - (separators(dir) - rootLevel);
    auto [seen, first] = walked.try_emplace(keyOf(dir, id), room);
    // A repeat visit goes on only with more room than before. It then walks subfolders again but
    // skips files, because first is false, so counts are not doubled.
    if (!first) {
      if (room <= seen->second) return;
      seen->second = room;
    }
    auto entries = platform::RealFileSystem().ListDir(dir);
    if (!entries) return;
    for (const auto& e : *entries) {
      // Timeout or cancellation is checked before each entry. Once stopped is set, every level of
      // the recursion returns without reading further entries.
      if (stopped || ctx.Done()) {
        stopped = true;
        return;
      }
      std::string path = base::filepath::Join(dir, e.name);
      if (e.stat.IsDir()) {
        // Without a stat, the child gets an empty FileId and is keyed by its path.
        if (enter(path)) walk(path, e.statOk ? e.stat.id : platform::FileId{});
      } else if (e.stat.IsRegular() && first) {
        file(dir, e);
      }
    }
  }
};

}  // namespace

void Candidate::WriteJson(base::JsonWriter& w) const {
  w.BeginObject();
  w.Field("dir", Dir);
  w.Field("envelopes", Envelopes);
  w.Field("files", Files);
  w.Field("kinds", Kinds);
  w.Field("newest", Newest);
  w.EndObject();
}

bool skipDir(std::string_view name) {
  std::string n = base::ToLower(name);
  if (n.starts_with("$") || n.starts_with(".")) return true;
  static const char* const kSkip[] = {"dev",         "sys",          "tmp",           "proc",
                                      "temp",        "cache",        "winnt",         "system",
                                      "private",     "volumes",      "windows",       "appdata",
                                      "library",     "recovery",     "programdata",   "node_modules",
                                      "program files", "program files (x86)", "system volume information"};
  for (const char* s : kSkip)
    if (n == s) return true;
  return false;
}

void rank(std::vector<Candidate>& cands) {
  std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) {
    if (a.Envelopes != b.Envelopes) return a.Envelopes > b.Envelopes;
    if (a.Newest != b.Newest) return a.Newest > b.Newest;  // the zero time is the earliest
    return a.Dir < b.Dir;
  });
}

std::vector<std::string> DefaultRoots() {
  std::vector<std::string> out;
  for (const auto& r : platform::RealFileSystem().DriveRoots()) {
    auto info = platform::RealFileSystem().Stat(r);
    if (info && info->IsDir()) out.push_back(r);
  }
  return out;
}

std::vector<Candidate> Search(const base::Context& ctx, std::vector<std::string> roots, int depth,
                              base::Duration limit, bool* cutShort) {
  // Cleared first, so the caller sees true only when this run was cut short.
  if (cutShort) *cutShort = false;
  if (roots.empty()) roots = DefaultRoots();
  if (depth <= 0) depth = 6;
  if (limit <= base::Duration::zero()) limit = std::chrono::seconds(120);
  auto [timed, cancel] = base::WithTimeout(ctx, base::RealClock(), limit);

  std::map<std::string, Candidate> found;
  std::map<folderKey, int> walked;
  bool stopped = false;
  for (const auto& r : roots) {
    if (timed.Done()) {
      stopped = true;
      break;
    }
    std::string root = base::filepath::Clean(r);
    // Each root gets its own walker because rootLevel depends on that root.
    walker w{timed, depth, separators(root), found, walked};
    // Lstat does not follow a symbolic link, so a root that is a link fails the IsDir test and is
    // skipped.
    auto info = platform::RealFileSystem().Lstat(root);
    if (!info || !info->IsDir() || !w.enter(root)) continue;
    w.walk(root, info->id);
    stopped |= w.stopped;
  }
  if (cutShort) *cutShort = stopped;
  cancel();

  std::vector<Candidate> out;
  out.reserve(found.size());
  for (auto& [dir, c] : found) {
    for (const auto& [kind, n] : c.counts) c.Kinds.push_back(kind);  // the map keeps byte order
    c.counts.clear();
    out.push_back(std::move(c));
  }
  rank(out);
  return out;
}

}  // namespace discover
