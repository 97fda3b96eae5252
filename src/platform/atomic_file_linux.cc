/*
 * Linux implementation of whole-file replacement. ReplaceFile creates the temporary name fresh,
 * writes all of the data, optionally flushes it, closes it and renames it over the target,
 * removing the temporary at each failure; SyncDir then flushes the folder when asked.
 * CreateExclusive uses the same open flags, and IsExist recognises its EEXIST.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// Unlink first, then create exclusively without following a link: whatever
// lay under the name before (a planted link included) is never written to.
int createFresh(const std::string& path, int mode) {
  ::unlink(path.c_str());
  // O_EXCL with O_NOFOLLOW fails if anything, a link included, appears under the name between the
  // unlink and the open.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode));
}

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

base::Status ReplaceFile(const std::string& path, std::string_view data,
                         const ReplaceOptions& options) {
  const std::string tmp = path + ".tmp";
  int fd = createFresh(tmp, options.mode);
  if (fd < 0) return base::Fail(base::SysFail("open", tmp, errno));
  // Closes fd only while it is open; after the close below fd is -1, so a close failure only
  // unlinks.
  auto fail = [&](const char* op, int e) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return base::Fail(base::SysFail(op, tmp, e));
  };
  size_t done = 0;
  while (done < data.size()) {
    // A write may take fewer bytes than asked, so the loop resumes at done; EINTR simply retries.
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  if (options.sync && ::fsync(fd) != 0) return fail("sync", errno);
  int rc = ::close(fd);
  fd = -1;
  // A failed close can report a write error that surfaced late, so the file is treated as not
  // written.
  if (rc != 0) return fail("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::Fail(base::SysFail("rename", tmp + " " + path, e));
  }
  // The rename has already happened, so a failed folder flush is reported while the new content
  // stays in place.
  if (options.syncDir) return SyncDir(dirOf(path));
  return {};
}

base::Status CreateExclusive(const std::string& path, int mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  ::close(fd);
  return {};
}

bool IsExist(const base::Error& err) {
  const base::SysError* s = err.As<base::SysError>();
  return s && s->code == EEXIST;
}

base::Status SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::SysFail("open", dir, errno));
  int rc = ::fsync(fd);
  int e = errno;
  ::close(fd);
  if (rc != 0) return base::Fail(base::SysFail("sync", dir, e));
  return {};
}

}  // namespace platform
