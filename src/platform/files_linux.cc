/*
 * Plain file operations on Linux, each failure built by base::SysFail from the operation, the path
 * and errno. ReadFile reads to the end in fixed chunks; Stat follows links; MkdirAll makes the
 * parents first by recursion; Remove tries a file, then a folder. AppendFile owns one descriptor
 * opened for appending, which Close or the destructor releases once.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int64_t modNanos(const struct stat& st) {
  // Seconds scaled to nanoseconds plus the fraction: 2 s and 5 ns give 2000000005.
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // "a/b/c" gives "c", a path without a slash is its own name, and "a/" gives "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

base::Result<std::string> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  std::string out;
  struct stat st;
  // The size only sizes the buffer; the loop still reads until read returns 0, so a file that
  // grows, or one that is not regular, is read in full.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return base::Fail(base::SysFail("read", path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

base::Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::SysFail("stat", path, errno));
  FileInfo info;
  info.name = baseName(path);
  info.size = st.st_size;
  info.modNanos = modNanos(st);
  info.isDir = S_ISDIR(st.st_mode);
  return info;
}

base::Status MkdirAll(const std::string& dir, int mode) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::SysFail("mkdir", dir, ENOTDIR));
  }
  // The parent is the text before the last slash, with trailing slashes dropped: "/a//b" gives
  // "/a". A slash at the start leaves no parent to make, so "/x" does not recurse.
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    size_t end = slash;
    while (end > 0 && dir[end - 1] == '/') --end;
    if (end > 0) {
      if (auto st = MkdirAll(dir.substr(0, end), mode); !st) return st;
    }
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    int e = errno;
    // Another process may have made it meanwhile.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::SysFail("mkdir", dir, e));
  }
  return {};
}

base::Status Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int e = errno;
  // unlink on a folder fails with EISDIR or EPERM, so rmdir is tried next; if rmdir answers
  // ENOTDIR the path was no folder, and unlink's error is reported.
  if (e == EISDIR || e == EPERM) {
    if (::rmdir(path.c_str()) == 0) return {};
    if (errno != ENOTDIR) e = errno;
  }
  return base::Fail(base::SysFail("remove", path, e));
}

base::Status Rename(const std::string& oldPath, const std::string& newPath) {
  if (::rename(oldPath.c_str(), newPath.c_str()) == 0) return {};
  // Both paths stand where the path goes, giving "rename OLD NEW: ...".
  return base::Fail(base::SysFail("rename", oldPath + " " + newPath, errno));
}

base::Result<std::unique_ptr<AppendFile>> AppendFile::Open(const std::string& path, int mode) {
  // O_APPEND puts every write at the current end; O_NOFOLLOW refuses a link as the last element.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  return std::unique_ptr<AppendFile>(new AppendFile(path, fd));
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<size_t> AppendFile::Write(std::string_view data) {
  if (fd_ < 0) return base::Fail(base::SysFail("write", path_, EBADF));
  size_t done = 0;
  // A short write leaves the rest for the next call, and EINTR retries it.
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SysFail("write", path_, errno));
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<int64_t> AppendFile::Size() {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0)
    return base::Fail(base::SysFail("stat", path_, fd_ < 0 ? EBADF : errno));
  return static_cast<int64_t>(st.st_size);
}

base::Status AppendFile::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // Marked closed before the result is checked, so a failed close is not retried and a second
  // Close succeeds.
  fd_ = -1;
  if (rc != 0) return base::Fail(base::SysFail("close", path_, errno));
  return {};
}

}  // namespace platform
