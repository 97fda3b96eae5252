#include "platform/file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <thread>

namespace platform {

namespace {

class LinuxFileLock : public FileLock {
 public:
  explicit LinuxFileLock(int fd) : fd_(fd) {}
  ~LinuxFileLock() override { ::close(fd_); }  // closing the description frees its lock

 private:
  int fd_;
};

constexpr auto kPoll = std::chrono::milliseconds(5);

}  // namespace

base::Result<std::unique_ptr<FileLock>> LockFile(const std::string& path, std::chrono::milliseconds wait) {
  // Read access is enough to lock; others may have made the file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  // flock locks belong to the open file description, so two opens in one
  // process exclude each other as two processes do.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::unique_ptr<FileLock>(new LinuxFileLock(fd));
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return base::Fail(base::SysFail("lock", path, err == EWOULDBLOCK ? EBUSY : err));
    }
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace platform
