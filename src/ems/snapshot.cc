#include "ems/snapshot.h"

#include "base/path.h"

namespace ems {

const base::Error ErrChanged = base::Error::Sentinel("changed since the scan");

namespace {

base::Error changed(const std::string& path) { return base::Wrap(ErrChanged, base::filepath::Base(path)); }

// Ids are compared only where both sides know one.
bool sameId(const platform::FileId& a, const platform::FileId& b) {
  const platform::FileId none;
  return a == none || b == none || a == b;
}

// Change times too are compared only where both sides know one.
bool sameChange(int64_t a, int64_t b) { return a == 0 || b == 0 || a == b; }

// The file is the one the scan listed: the scanner's own readiness figures
// and its identity. The change time catches a file written again in place
// with its old size and modification time restored after the scan.
bool asScanned(const FileRef& ref, const platform::FileStat& st) {
  return st.IsRegular() && st.size == ref.Size && st.modNanos == ref.ModTime.UnixNano() &&
         sameChange(ref.ChangeTimeUnixNano, st.changeNanos) && sameId(ref.Id, st.id);
}

}  // namespace

Snapshot::Snapshot(const Set& set, platform::FileSystem& files) : set_(set), files_(files) {}

// A file of the set by its path as listed, or by identity where the path
// was spelt otherwise (a memo file found in another letter case).
const FileRef* Snapshot::member(const std::string& path, const platform::FileStat& st) const {
  const platform::FileId none;
  for (const FileRef& f : set_.Files)
    if (f.Path == path) return &f;
  if (st.id == none) return nullptr;
  for (const FileRef& f : set_.Files)
    if (f.Id == st.id) return &f;
  return nullptr;
}

base::Result<std::unique_ptr<platform::RandomAccessFile>> Snapshot::Open(const std::string& path) {
  platform::ReadOptions opts;
  opts.noFollow = true;
  auto f = files_.OpenRead(path, opts);
  if (!f) return base::Fail(f.error());
  auto st = (*f)->Stat();
  if (!st) {
    (void)(*f)->Close();
    return base::Fail(st.error());
  }
  const FileRef* ref = member(path, *st);
  const std::string& key = ref ? ref->Path : path;
  auto it = seen_.find(key);
  bool ok = it != seen_.end() ? platform::SameFileState(it->second.stat, *st) : !ref || asScanned(*ref, *st);
  if (!ok) {
    (void)(*f)->Close();
    return base::Fail(changed(path));
  }
  if (it == seen_.end()) seen_.emplace(key, opened{path, *st});
  return std::move(*f);
}

dbf::FileSource Snapshot::Source() {
  dbf::FileSource disk = dbf::FilesOf(files_);
  return dbf::FileSource{[this](const std::string& p) { return Open(p); }, std::move(disk.list)};
}

base::Outcome Snapshot::Verify() {
  for (const auto& [key, o] : seen_) {
    auto st = files_.Lstat(o.path);
    if (!st || !platform::SameFileState(o.stat, *st)) return base::Fail(changed(o.path));
  }
  return {};
}

}  // namespace ems
