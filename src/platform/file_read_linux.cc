/*
 * Opens files from outside for positioned reads. OpenReadFile opens without blocking, checks on
 * the open descriptor that it is a regular file, clears the non-blocking flag and hands the
 * descriptor to linuxReadFile, which owns it until Close or destruction. Reads use pread at
 * explicit offsets, so no file position is shared between calls.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_read.h"

namespace platform {
namespace {

class linuxReadFile : public RandomAccessFile {
 public:
  linuxReadFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~linuxReadFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
    // After Close the descriptor is -1, so reads fail with EBADF.
    if (fd_ < 0) return base::Fail(base::SysFail("read", path_, EBADF));
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on until n bytes or the end: with
    // n 100 and 40 bytes left past off, the first call gives 40, the second 0, and 40 is returned.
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

  base::Status Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Marked closed before close runs, so a failed close is never retried, a second Close succeeds
    // and the destructor does not close again.
    fd_ = -1;
    if (::close(fd) != 0) return base::Fail(base::SysFail("close", path_, errno));
    return {};
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

base::Result<std::unique_ptr<RandomAccessFile>> OpenReadFile(const std::string& path, OpenReadOptions opts) {
  // O_NONBLOCK keeps a FIFO from stalling the open; the status check then
  // turns it (and any device) away before a read could block.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (opts.noFollow) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::open(path.c_str(), flags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  struct stat st;
  // The check is made on the opened descriptor, not the path, so it judges the very file that was
  // opened.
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
  return std::unique_ptr<RandomAccessFile>(new linuxReadFile(fd, path));
}

}  // namespace platform
