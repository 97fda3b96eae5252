// A file system for tests: every call goes to a real one (temporary folders
// made by the test), except that the test can make chosen calls fail as
// they would on a busy or broken machine, such as a file whose writer still
// holds it, a full disk or a rename refused.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/filesystem.h"

namespace platform {

class FakeFileSystem : public FileSystem {
 public:
  explicit FakeFileSystem(FileSystem& real = RealFileSystem()) : real_(real) {}

  // path is held by its writer: CheckOpen, ReadFile and OpenRead fail with
  // "open PATH: device or resource busy" (EBUSY), as Windows refuses a file
  // opened without read sharing.
  void Hold(const std::string& path);
  void Release(const std::string& path);
  // Every later call whose error would read "OP PATH: ..." fails with errnum
  // instead of running. op is the call's own word ("open", "stat", "lstat",
  // "mkdir", "remove", "rename", "write", ...); for rename the path is the
  // old one, for ReplaceFile's steps the target path + ".tmp" (the real
  // save's temporary name carries a suffix of its own, which a test cannot
  // know; the failure then names that stem).
  void FailOn(const std::string& op, const std::string& path, int errnum);
  // Runs after every OpenRead that opened a file, with the path: what a
  // test does to a folder while its reader is between two opens.
  void AfterOpen(std::function<void(const std::string& path)> fn);
  // Runs in the middle of every read of a file opened through OpenRead,
  // with the path: each read of more than a byte is made in two halves,
  // fn between them, as another program's write overlaps a read.
  void MidRead(std::function<void(const std::string& path)> fn);

  // The paths of the files opened since the last call (by ReadFile,
  // OpenRead, CheckOpen, OpenWrite, CreateExclusive and ReplaceFile), in
  // order; the count starts again.
  std::vector<std::string> TakeOpened();
  // The folders listed since the last call, in order.
  std::vector<std::string> TakeListed();

  base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) override;
  base::Result<FileStat> Stat(const std::string& path) override;
  base::Result<FileStat> Lstat(const std::string& path) override;
  base::Result<std::string> ReadFile(const std::string& path, ReadOptions opts) override;
  base::Result<std::unique_ptr<RandomAccessFile>> OpenRead(const std::string& path, ReadOptions opts) override;
  base::Outcome CheckOpen(const std::string& path) override;
  base::Outcome CheckReadDir(const std::string& path) override;
  base::Outcome ReplaceFile(const std::string& path, std::string_view data, const ReplaceOptions& options) override;
  base::Outcome CreateExclusive(const std::string& path, int mode) override;
  base::Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, int mode, WriteMode how) override;
  base::Outcome MkdirAll(const std::string& dir, int mode) override;
  base::Outcome Remove(const std::string& path) override;
  base::Outcome Rename(const std::string& oldPath, const std::string& newPath) override;
  base::Outcome SyncDir(const std::string& dir) override;
  base::Result<std::string> ResolvePath(std::string_view path) override;
  std::vector<std::string> DriveRoots() override;

 private:
  // The failure set for op on path; none when the call may run.
  std::optional<base::Error> check(const std::string& op, const std::string& path);
  std::optional<base::Error> checkHeld(const std::string& path);
  void opening(const std::string& path);

  FileSystem& real_;
  std::mutex mu_;
  std::set<std::string> held_;
  std::map<std::pair<std::string, std::string>, int> failures_;
  std::function<void(const std::string&)> afterOpen_;
  std::function<void(const std::string&)> midRead_;
  std::vector<std::string> opened_, listed_;
};

}  // namespace platform
