/*
 * Wraps a real filesystem and lets a test inject errors by operation name and path, mark paths
 * busy, record which paths were opened or listed, and hook into opens and reads. Each call either
 * fails with the injected error or passes straight to real_. The failures, held paths, records and
 * hooks are all guarded by mu_, so a test may set them from another thread while code under test
 * runs.
 */
#include "testing/fake_filesystem.h"

#include <cerrno>
#include <utility>

namespace platform {

void FakeFileSystem::Hold(const std::string& path) {
  std::lock_guard lock(mu_);
  held_.insert(path);
}

void FakeFileSystem::Release(const std::string& path) {
  std::lock_guard lock(mu_);
  held_.erase(path);
}

void FakeFileSystem::FailOn(const std::string& op, const std::string& path, int errnum) {
  std::lock_guard lock(mu_);
  // A second FailOn for the same operation and path replaces the earlier error number.
  failures_[{op, path}] = errnum;
}

std::optional<base::Error> FakeFileSystem::check(const std::string& op, const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = failures_.find({op, path});
  if (it == failures_.end()) return std::nullopt;
  // The error is rebuilt on each call from the operation, the path and the stored number, so one
  // FailOn fails every later matching call.
  return base::SysFail(op, path, it->second);
}

std::optional<base::Error> FakeFileSystem::checkHeld(const std::string& path) {
  // An injected "open" failure takes precedence over a held path; a held path without one fails
  // with EBUSY.
  if (auto err = check("open", path)) return err;
  std::lock_guard lock(mu_);
  if (held_.contains(path)) return base::SysFail("open", path, EBUSY);
  return std::nullopt;
}

void FakeFileSystem::opening(const std::string& path) {
  std::lock_guard lock(mu_);
  opened_.push_back(path);
}

std::vector<std::string> FakeFileSystem::TakeOpened() {
  std::lock_guard lock(mu_);
  // Taking the list leaves it empty, so each call sees only the paths opened since the one before.
  return std::exchange(opened_, {});
}

std::vector<std::string> FakeFileSystem::TakeListed() {
  std::lock_guard lock(mu_);
  return std::exchange(listed_, {});
}

base::Result<std::vector<DirEntry>> FakeFileSystem::ListDir(const std::string& dir) {
  {
    std::lock_guard lock(mu_);
    // The directory is recorded even when the listing then fails.
    listed_.push_back(dir);
  }
  if (auto err = check("open", dir)) return base::Fail(*err);
  return real_.ListDir(dir);
}

base::Result<FileStat> FakeFileSystem::Stat(const std::string& path) {
  if (auto err = check("stat", path)) return base::Fail(*err);
  return real_.Stat(path);
}

base::Result<FileStat> FakeFileSystem::Lstat(const std::string& path) {
  if (auto err = check("lstat", path)) return base::Fail(*err);
  return real_.Lstat(path);
}

base::Result<std::string> FakeFileSystem::ReadFile(const std::string& path, ReadOptions opts) {
  // The path is recorded before any check, so failed opens are counted too.
  opening(path);
  if (auto err = checkHeld(path)) return base::Fail(*err);
  if (auto err = check("read", path)) return base::Fail(*err);
  return real_.ReadFile(path, opts);
}

namespace {

// A file whose every read of more than a byte is made in two halves, with
// a test's hook between them.
class splitReadFile : public RandomAccessFile {
 public:
  splitReadFile(std::unique_ptr<RandomAccessFile> f, std::string path, std::function<void(const std::string&)> mid)
      : f_(std::move(f)), path_(std::move(path)), mid_(std::move(mid)) {}

  base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
    // A read of under two bytes cannot be halved and passes straight through.
    if (n < 2) return f_->ReadAt(buf, n, off);
    // For n = 10 at offset 100: 5 bytes are read at 100, the hook runs, then 5 more at 105, giving
    // 10.
    auto first = f_->ReadAt(buf, n / 2, off);
    // An error or a short first half is returned without running the hook or reading further.
    if (!first || *first < n / 2) return first;
    mid_(path_);
    auto rest = f_->ReadAt(static_cast<char*>(buf) + *first, n - *first, off + *first);
    if (!rest) return rest;
    return *first + *rest;
  }
  base::Result<uint64_t> Size() override { return f_->Size(); }
  base::Result<FileStat> Stat() override { return f_->Stat(); }
  base::Outcome Close() override { return f_->Close(); }

 private:
  std::unique_ptr<RandomAccessFile> f_;
  std::string path_;
  std::function<void(const std::string&)> mid_;
};

}  // namespace

base::Result<std::unique_ptr<RandomAccessFile>> FakeFileSystem::OpenRead(const std::string& path, ReadOptions opts) {
  opening(path);
  if (auto err = checkHeld(path)) return base::Fail(*err);
  auto f = real_.OpenRead(path, opts);
  std::function<void(const std::string&)> after, mid;
  {
    std::lock_guard lock(mu_);
    // The hooks are copied under the lock and called outside it, so a hook may call back into this
    // file system.
    after = afterOpen_;
    mid = midRead_;
  }
  // The after-open hook runs only when the real open succeeded, before the file reaches the
  // caller.
  if (f && after) after(path);
  if (f && mid) return std::unique_ptr<RandomAccessFile>(new splitReadFile(std::move(*f), path, std::move(mid)));
  return f;
}

void FakeFileSystem::AfterOpen(std::function<void(const std::string& path)> fn) {
  std::lock_guard lock(mu_);
  afterOpen_ = std::move(fn);
}

void FakeFileSystem::MidRead(std::function<void(const std::string& path)> fn) {
  std::lock_guard lock(mu_);
  midRead_ = std::move(fn);
}

base::Outcome FakeFileSystem::CheckOpen(const std::string& path) {
  opening(path);
  if (auto err = checkHeld(path)) return base::Fail(*err);
  return real_.CheckOpen(path);
}

base::Outcome FakeFileSystem::CheckReadDir(const std::string& path) {
  if (auto err = check("open", path)) return base::Fail(*err);
  return real_.CheckReadDir(path);
}

base::Outcome FakeFileSystem::ReplaceFile(const std::string& path, std::string_view data,
                                         const ReplaceOptions& options) {
  opening(path);
  const std::string tmp = path + ".tmp";
  // Failures for a replace are registered on path + ".tmp". The steps are checked in the order
  // open, write, sync, close, rename, so the first one registered in that order is reported, and
  // nothing on disk changes.
  for (const char* op : {"open", "write", "sync", "close"})
    if (auto err = check(op, tmp)) return base::Fail(*err);
  // A rename failure is reported with both names, keeping the injected error number.
  if (auto err = check("rename", tmp)) return base::Fail(base::SysFail("rename", tmp + " " + path, err->As<base::SysError>()->code));
  return real_.ReplaceFile(path, data, options);
}

base::Outcome FakeFileSystem::CreateExclusive(const std::string& path, int mode) {
  opening(path);
  if (auto err = check("open", path)) return base::Fail(*err);
  return real_.CreateExclusive(path, mode);
}

base::Result<std::unique_ptr<WritableFile>> FakeFileSystem::OpenWrite(const std::string& path, int mode,
                                                                      WriteMode how) {
  opening(path);
  if (auto err = check("open", path)) return base::Fail(*err);
  return real_.OpenWrite(path, mode, how);
}

base::Outcome FakeFileSystem::MkdirAll(const std::string& dir, int mode) {
  if (auto err = check("mkdir", dir)) return base::Fail(*err);
  return real_.MkdirAll(dir, mode);
}

base::Outcome FakeFileSystem::Remove(const std::string& path) {
  if (auto err = check("remove", path)) return base::Fail(*err);
  return real_.Remove(path);
}

base::Outcome FakeFileSystem::Rename(const std::string& oldPath, const std::string& newPath) {
  if (auto err = check("rename", oldPath))
    return base::Fail(base::SysFail("rename", oldPath + " " + newPath, err->As<base::SysError>()->code));
  return real_.Rename(oldPath, newPath);
}

base::Outcome FakeFileSystem::SyncDir(const std::string& dir) {
  if (auto err = check("sync", dir)) return base::Fail(*err);
  return real_.SyncDir(dir);
}

base::Result<std::string> FakeFileSystem::ResolvePath(std::string_view path) {
  if (auto err = check("realpath", std::string(path))) return base::Fail(*err);
  return real_.ResolvePath(path);
}

std::vector<std::string> FakeFileSystem::DriveRoots() { return real_.DriveRoots(); }

}  // namespace platform
