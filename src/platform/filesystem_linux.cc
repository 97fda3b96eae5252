// The file system on POSIX calls. Every descriptor is opened close-on-exec
// so no child inherits one.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/path.h"
#include "platform/filesystem.h"

namespace platform {
namespace {

// Fresh temporary names a save tries when one is taken (by a file left by
// a save that was cut off, or a clash with another machine on a share).
constexpr int kTemporaryTries = 16;

// Seconds and nanoseconds folded into one count: tv_sec 2 with tv_nsec 5 gives 2000000005.
int64_t nanos(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// Only a look that does not follow links (lstat, or fstatat with AT_SYMLINK_NOFOLLOW) can give
// kLink, since stat reports what a link names.
FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kDir;
  if (S_ISLNK(mode)) return FileType::kLink;
  return FileType::kOther;
}

// The id is device and inode, so SameFileState and SameFolderResolved can tell one file reached by
// two paths; st_ctim is the change time.
FileStat statOf(const struct stat& st) {
  FileStat out;
  out.type = typeOf(st.st_mode);
  out.size = static_cast<int64_t>(st.st_size);
  out.modNanos = nanos(st.st_mtim);
  out.changeNanos = nanos(st.st_ctim);
  out.id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  return out;
}

// Only an open cut short by a signal (EINTR) is tried again; any other failure returns -1 with
// errno left for the caller to read.
int openRetry(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Loops over short writes: for 10 bytes where write takes 6, the first 6 are dropped from data and
// the last 4 are written next.
base::Outcome writeAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SysFail("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Opens a regular file for reading without waiting: O_NONBLOCK keeps a FIFO
// from stalling the open, and the status check then turns it (and any
// device) away before a read could block.
base::Result<int> openRegular(const std::string& path, ReadOptions opts) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // O_NOFOLLOW makes open fail with ELOOP when the last element is a link.
  if (opts.noFollow) flags |= O_NOFOLLOW;
  int fd = openRetry(path, flags);
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  struct stat st;
  // fstat on the descriptor checks the very file that was opened, not whatever the path names by
  // now; errno is saved because close may change it.
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(base::SysFail("open", path, e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Fail(base::Error("open " + path + ": not a regular file"));
  }
  // Regular files ignore O_NONBLOCK, but clear it so reads behave plainly.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Owns fd_: the destructor closes it when Close was not called.
class linuxReadFile : public RandomAccessFile {
 public:
  linuxReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~linuxReadFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // pread leaves the file offset alone, and the loop reads until n bytes or end of file: for n 100
  // at offset 0 of a 60-byte file, the first pread gives 60, the next 0, and 60 is returned.
  base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
    if (fd_ < 0) return base::Fail(base::SysFail("read", path_, EBADF));
    size_t done = 0;
    while (done < n) {
      ssize_t got = ::pread(fd_, static_cast<char*>(buf) + done, n - done, static_cast<off_t>(off + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return base::Fail(base::SysFail("read", path_, errno));
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  base::Result<uint64_t> Size() override {
    struct stat st;
    if (fd_ < 0) return base::Fail(base::SysFail("stat", path_, EBADF));
    if (::fstat(fd_, &st) != 0) return base::Fail(base::SysFail("stat", path_, errno));
    return static_cast<uint64_t>(st.st_size);
  }

  // fstat on the open descriptor, so the status is that of the file as opened even after a rename
  // over its path.
  base::Result<FileStat> Stat() override {
    struct stat st;
    if (fd_ < 0) return base::Fail(base::SysFail("stat", path_, EBADF));
    if (::fstat(fd_, &st) != 0) return base::Fail(base::SysFail("stat", path_, errno));
    return statOf(st);
  }

  base::Outcome Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // fd_ is cleared before close, so a failing close is never tried twice and later calls fail
    // with EBADF.
    fd_ = -1;
    if (::close(fd) != 0) return base::Fail(base::SysFail("close", path_, errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

class linuxWriteFile : public WritableFile {
 public:
  linuxWriteFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~linuxWriteFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Outcome Write(std::string_view data) override {
    if (fd_ < 0) return base::Fail(base::SysFail("write", path_, EBADF));
    return writeAll(fd_, data, path_);
  }

  base::Result<int64_t> Size() override {
    struct stat st;
    // fd_ < 0 short-circuits, so fstat never runs on a closed file and the error is EBADF rather
    // than a stale errno.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return base::Fail(base::SysFail("stat", path_, fd_ < 0 ? EBADF : errno));
    return static_cast<int64_t>(st.st_size);
  }

  base::Result<FileStat> Stat() override {
    struct stat st;
    if (fd_ < 0) return base::Fail(base::SysFail("stat", path_, EBADF));
    if (::fstat(fd_, &st) != 0) return base::Fail(base::SysFail("stat", path_, errno));
    return statOf(st);
  }

  base::Outcome Sync() override {
    if (fd_ < 0 || ::fsync(fd_) != 0) return base::Fail(base::SysFail("sync", path_, fd_ < 0 ? EBADF : errno));
    return {};
  }

  base::Outcome Close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    // An EINTR from close is not reported; fd_ is cleared either way, so the descriptor is never
    // closed a second time.
    if (rc != 0 && errno != EINTR) return base::Fail(base::SysFail("close", path_, errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

// "a/b" gives "a", "b" gives ".", "/b" gives "/".
std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class linuxFileSystem : public FileSystem {
 public:
  base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) override {
    int fd = openRetry(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return base::Fail(base::SysFail("open", dir, errno));
    // On success the DIR takes the descriptor, so closedir closes it; only on failure is fd closed
    // by hand.
    DIR* d = ::fdopendir(fd);
    if (!d) {
      int e = errno;
      ::close(fd);
      return base::Fail(base::SysFail("open", dir, e));
    }
    std::vector<DirEntry> out;
    // readdir returns null both at the end and on an error, so errno is reset before each call and
    // only a nonzero errno after the loop means the listing broke off.
    errno = 0;
    while (struct dirent* de = ::readdir(d)) {
      std::string name = de->d_name;
      if (name == "." || name == "..") continue;
      DirEntry e;
      e.name = std::move(name);
      struct stat st;
      // Looked at relative to the folder's descriptor, without following links; de->d_name is used
      // because name was moved away.
      if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        e.stat = statOf(st);
        e.statOk = true;
      } else if (de->d_type == DT_DIR) {
        e.stat.type = FileType::kDir;
      }
      out.push_back(std::move(e));
      errno = 0;
    }
    int readErr = errno;
    ::closedir(d);
    if (readErr != 0) return base::Fail(base::SysFail("readdirent", dir, readErr));
    // readdir gives no order, so names are sorted by byte.
    std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return out;
  }

  base::Result<FileStat> Stat(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return base::Fail(base::SysFail("stat", path, errno));
    return statOf(st);
  }

  base::Result<FileStat> Lstat(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::SysFail("lstat", path, errno));
    return statOf(st);
  }

  base::Result<std::string> ReadFile(const std::string& path, ReadOptions opts) override {
    struct stat st;
    // This stat follows links; with noFollow the check is skipped, and openRegular then turns a
    // folder away as not a regular file or refuses a link with ELOOP.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !opts.noFollow)
      return base::Fail(base::SysFail("read", path, EISDIR));
    auto fd = openRegular(path, opts);
    if (!fd) return base::Fail(fd.error());
    std::string out;
    // The size is only a capacity hint: reading goes on until read returns 0, so a file that grows
    // meanwhile is still read whole.
    if (::fstat(*fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(*fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(*fd);
        return base::Fail(base::SysFail("read", path, e));
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    ::close(*fd);
    return out;
  }

  base::Result<std::unique_ptr<RandomAccessFile>> OpenRead(const std::string& path, ReadOptions opts) override {
    auto fd = openRegular(path, opts);
    if (!fd) return base::Fail(fd.error());
    // The descriptor passes to linuxReadFile, which closes it.
    return std::unique_ptr<RandomAccessFile>(new linuxReadFile(*fd, path));
  }

  base::Outcome CheckOpen(const std::string& path) override {
    // Always O_NOFOLLOW, so a link fails with ELOOP, and O_NONBLOCK so a FIFO never stalls the
    // open.
    int fd = openRetry(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
    struct stat st;
    int rc = ::fstat(fd, &st);
    // errno is taken before close can change it; a failed fstat is reported as "stat PATH".
    int e = errno;
    ::close(fd);
    if (rc != 0) return base::Fail(base::SysFail("stat", path, e));
    if (!S_ISREG(st.st_mode)) return base::Fail(base::Error("open " + path + ": not a regular file"));
    return {};
  }

  base::Outcome CheckReadDir(const std::string& path) override {
    int fd = openRetry(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
    ::close(fd);
    return {};
  }

  base::Outcome ReplaceFile(const std::string& path, std::string_view data, const ReplaceOptions& options) override {
    // A name of this save's own, created exclusively without following a
    // link: no other save writes to it or renames it away, and whatever
    // lies under a name already taken (a planted link included) is never
    // written to.
    std::string tmp;
    int fd = -1;
    // Only EEXIST draws a fresh name: attempts 0 to 16 give at most 17 names before the open error
    // is returned.
    for (int attempt = 0;; ++attempt) {
      tmp = TemporaryPath(path);
      fd = openRetry(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(options.mode));
      if (fd >= 0) break;
      if (errno != EEXIST || attempt >= kTemporaryTries) return base::Fail(base::SysFail("open", tmp, errno));
    }
    // Closes fd when still open and unlinks the temporary name; fd is set to -1 after the close
    // below so the lambda never closes it twice.
    auto fail = [&](base::Error err) {
      if (fd >= 0) ::close(fd);
      ::unlink(tmp.c_str());
      return base::Fail(std::move(err));
    };
    if (auto st = writeAll(fd, data, tmp); !st) return fail(st.error());
    if (options.sync && ::fsync(fd) != 0) return fail(base::SysFail("sync", tmp, errno));
    // The close result is checked before the rename, so content whose close failed is never put in
    // place.
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return fail(base::SysFail("close", tmp, errno));
    // rename replaces path in one step; on failure the temporary file is unlinked by fail.
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(base::SysFail("rename", tmp + " " + path, errno));
    // Runs only after a successful rename; its own failures are ignored.
    RemoveStaleTemporaries(*this, path);
    // Flushes the parent folder so the rename itself reaches the disk; a failure here is returned
    // though the new content is already in place.
    if (options.syncDir) return SyncDir(dirOf(path));
    return {};
  }

  base::Outcome CreateExclusive(const std::string& path, int mode) override {
    // With O_CREAT and O_EXCL an existing name, a link included, fails with EEXIST rather than
    // being followed.
    int fd = openRetry(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
    ::close(fd);
    return {};
  }

  base::Result<std::unique_ptr<WritableFile>> OpenWrite(const std::string& path, int mode, WriteMode how) override {
    // O_NOFOLLOW in every mode: for kTruncate and kAppend an existing link at path fails with
    // ELOOP.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    switch (how) {
      case WriteMode::kExclusive:
        flags |= O_EXCL;
        break;
      case WriteMode::kTruncate:
        flags |= O_TRUNC;
        break;
      case WriteMode::kAppend:
        flags |= O_APPEND;
        break;
    }
    int fd = openRetry(path, flags, static_cast<mode_t>(mode));
    if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
    return std::unique_ptr<WritableFile>(new linuxWriteFile(fd, path));
  }

  base::Outcome MkdirAll(const std::string& dir, int mode) override {
    struct stat st;
    // stat follows links, so a link to a folder counts as an existing folder.
    if (::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return base::Fail(base::SysFail("mkdir", dir, ENOTDIR));
    }
    // The parent drops the last element and any slashes before it: "/a//b" gives "/a"; for "/a"
    // the parent is the root, which is not made.
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      size_t end = slash;
      while (end > 0 && dir[end - 1] == '/') --end;
      if (end > 0) {
        if (auto made = MkdirAll(dir.substr(0, end), mode); !made) return made;
      }
    }
    // mkdir of an existing folder fails (EEXIST), so a folder found afterwards counts as success.
    if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
      int e = errno;
      // Another process may have made it meanwhile.
      if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
      return base::Fail(base::SysFail("mkdir", dir, e));
    }
    return {};
  }

  base::Outcome Remove(const std::string& path) override {
    // unlink removes a file or a link itself; on a folder it fails with EISDIR or EPERM, and rmdir
    // is tried then.
    if (::unlink(path.c_str()) == 0) return {};
    int e = errno;
    if (e == EISDIR || e == EPERM) {
      if (::rmdir(path.c_str()) == 0) return {};
      // When rmdir says ENOTDIR the path was no folder, so unlink's own error is kept.
      if (errno != ENOTDIR) e = errno;
    }
    return base::Fail(base::SysFail("remove", path, e));
  }

  base::Outcome Rename(const std::string& oldPath, const std::string& newPath) override {
    if (::rename(oldPath.c_str(), newPath.c_str()) == 0) return {};
    return base::Fail(base::SysFail("rename", oldPath + " " + newPath, errno));
  }

  // A folder is opened read-only and fsynced; errno is saved before the close.
  base::Outcome SyncDir(const std::string& dir) override {
    int fd = openRetry(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::Fail(base::SysFail("open", dir, errno));
    int rc = ::fsync(fd);
    int e = errno;
    ::close(fd);
    if (rc != 0) return base::Fail(base::SysFail("sync", dir, e));
    return {};
  }

  base::Result<std::string> ResolvePath(std::string_view path) override {
    auto abs = base::filepath::Abs(path);
    if (!abs) return abs;
    // Walk up to the deepest part that exists, resolve that, keep the rest.
    std::string head = *abs, tail;
    for (;;) {
      char buf[PATH_MAX];
      if (::realpath(head.c_str(), buf)) return tail.empty() ? std::string(buf) : base::filepath::Join(buf, tail);
      int err = errno;
      // Any error other than a missing part, or failing at "/", ends the walk.
      if ((err != ENOENT && err != ENOTDIR) || head == "/") return base::Fail(base::SysFail("realpath", head, err));
      tail = tail.empty() ? base::filepath::Base(head) : base::filepath::Join(base::filepath::Base(head), tail);
      head = base::filepath::Dir(head);
    }
  }

  // One root covers the whole tree on Linux.
  std::vector<std::string> DriveRoots() override { return {"/"}; }
};

}  // namespace

FileSystem& RealFileSystem() {
  // Made once and never deleted, so the reference stays valid for the life of the process; a
  // static local is initialized once even with several threads.
  static linuxFileSystem* fs = new linuxFileSystem;
  return *fs;
}

}  // namespace platform
