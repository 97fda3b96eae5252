#include "platform/run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

class heldRun : public FileLock {
 public:
  explicit heldRun(int fd) : fd_(fd) {}
  ~heldRun() override { ::close(fd_); }  // closing the description frees its lock

 private:
  int fd_;
};

// The first bytes of the file, where the holder writes its id.
std::string firstBytes(int fd) {
  char buf[32];
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

base::Result<RunClaim> ClaimRun(const std::string& path) {
  bool writable = true;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // A read-only descriptor takes the lock as well.
    writable = false;
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return base::Fail(base::SysFail("lock", path, err));
    }
    RunClaim claim{.holder = AwaitHolderId([fd] { return firstBytes(fd); })};
    ::close(fd);
    return claim;
  }
  // Should the id not go in, the lock holds all the same: a later run just
  // cannot name this one.
  if (writable) {
    const std::string id = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, id.data(), id.size(), 0);
  }
  return RunClaim{.lock = std::make_unique<heldRun>(fd)};
}

}  // namespace platform
