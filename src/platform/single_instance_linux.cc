// The lock is an flock on "ID.lock"; the holder listens on the Unix socket
// "ID.sock" beside it. Both live in the session's runtime folder
// ($XDG_RUNTIME_DIR, private to the user), else in a folder of our own under
// the temporary folder that must be ours and closed to others, so no other
// account can plant a socket there.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/known_folders.h"

namespace platform {
namespace {

base::Result<std::string> sessionDir(const std::string& id) {
  if (auto rt = Getenv("XDG_RUNTIME_DIR"); rt && !rt->empty()) return *rt;
  std::string dir = TempDir() + "/" + id + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::Fail(base::SysFail("mkdir", dir, errno));
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return base::Fail(base::SysFail("lstat", dir, errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return base::Fail("instance folder " + dir + " is not private to this user");
  return dir;
}

bool socketAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Wakes the holder. The holder binds its socket just after it takes the
// lock, so a start that races it waits a little for the socket to appear.
base::Outcome wakeHolder(const std::string& path) {
  sockaddr_un addr;
  if (!socketAddress(path, addr)) return base::Fail("socket path too long: " + path);
  int err = 0;
  for (int attempt = 0; attempt < 50; attempt++) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Fail(base::SysFail("socket", path, errno));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // The connection itself is the message; the holder may close it
      // before these bytes arrive, which is no failure.
      const char msg[] = "show\n";
      (void)!::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
      ::close(fd);
      return {};
    }
    err = errno;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return base::Fail(base::SysFail("dial", path, err));
}

class linuxLock : public InstanceLock {
 public:
  linuxLock(int lockFd, int listenFd, std::string sockPath, std::function<void()> onSecond)
      : lockFd_(lockFd), listenFd_(listenFd), sockPath_(std::move(sockPath)), onSecond_(std::move(onSecond)) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) == 0) {
      wakeRead_ = p[0];
      wakeWrite_ = p[1];
    }
    listener_ = std::thread([this] { listen(); });
  }

  ~linuxLock() override {
    if (wakeWrite_ >= 0) {
      char b = 0;
      (void)!::write(wakeWrite_, &b, 1);
    }
    listener_.join();
    ::close(listenFd_);
    ::unlink(sockPath_.c_str());
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
    // The lock file stays: removing it would let a start that opened it
    // just now lock a file no longer on disk beside a new one.
    ::close(lockFd_);
  }

 private:
  void listen() {
    for (;;) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
      int n = ::poll(fds, wakeRead_ >= 0 ? 2 : 1, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      char buf[16];
      // Any connection counts as a second start; the text is only a courtesy.
      (void)!::recv(c, buf, sizeof buf, MSG_DONTWAIT);
      ::close(c);
      if (onSecond_) onSecond_();
    }
  }

  int lockFd_, listenFd_;
  std::string sockPath_;
  std::function<void()> onSecond_;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::thread listener_;
};

}  // namespace

base::Result<InstanceClaim> ClaimInstance(const std::string& id, std::function<void()> onSecond,
                                          const std::string& dir) {
  std::string folder = dir;
  if (folder.empty()) {
    auto d = sessionDir(id);
    if (!d) return std::unexpected(d.error());
    folder = *d;
  }
  std::string lockPath = folder + "/" + id + ".lock";
  std::string sockPath = folder + "/" + id + ".sock";

  int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Fail(base::SysFail("open", lockPath, errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(fd);
    if (err != EWOULDBLOCK) return base::Fail(base::SysFail("lock", lockPath, err));
    if (auto st = wakeHolder(sockPath); !st) return std::unexpected(st.error());
    return InstanceClaim{};
  }

  sockaddr_un addr;
  if (!socketAddress(sockPath, addr)) {
    ::close(fd);
    return base::Fail("socket path too long: " + sockPath);
  }
  // We hold the lock, so a socket file left here belongs to an instance
  // that has ended.
  ::unlink(sockPath.c_str());
  int ls = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0) {
    int err = errno;
    ::close(fd);
    return base::Fail(base::SysFail("socket", sockPath, err));
  }
  if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(ls, 8) != 0) {
    int err = errno;
    ::close(ls);
    ::close(fd);
    return base::Fail(base::SysFail("listen", sockPath, err));
  }
  InstanceClaim claim;
  claim.lock = std::make_unique<linuxLock>(fd, ls, sockPath, std::move(onSecond));
  return claim;
}

}  // namespace platform
