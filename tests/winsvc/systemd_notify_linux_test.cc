// The Linux service manager against a real notify socket: the messages
// systemd reads, and the signals it sends.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string>

#include "storetest/temp_dir.h"
#include "winsvc/winsvc.h"

namespace {

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    timeval tv{10, 0};  // a hung service fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~NotifySocket() { ::close(fd_); }
  std::string Next() {
    char buf[512];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    return n < 0 ? "(nothing)" : std::string(buf, n);
  }

 private:
  int fd_;
};

TEST(SystemdNotifyTest, ReportsStatesAndTakesSignalsAsControls) {
  storetest::TempDir dir;
  std::string path = dir / "notify";
  NotifySocket socket(path);
  ::setenv("NOTIFY_SOCKET", path.c_str(), 1);

  // Block the signals before any helper thread exists, so none of them
  // can take a signal meant for the dispatcher.
  sigset_t set, previous;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &set, &previous);

  auto run = std::async(std::launch::async, [] {
    return winsvc::Run("Ostrel", [](base::Context ctx) -> base::Outcome {
      ctx.WaitDone();
      return {};
    });
  });
  EXPECT_EQ(socket.Next(), "STATUS=starting");
  EXPECT_EQ(socket.Next(), "READY=1\nSTATUS=running");
  ::kill(::getpid(), SIGUSR1);
  EXPECT_EQ(socket.Next(), "READY=1\nSTATUS=running");
  ::kill(::getpid(), SIGTERM);
  EXPECT_EQ(socket.Next(), "STOPPING=1\nSTATUS=stopping\nEXTEND_TIMEOUT_USEC=32000000");
  EXPECT_TRUE(run.get());
  EXPECT_EQ(socket.Next(), "STATUS=stopped");

  ::unsetenv("NOTIFY_SOCKET");
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TEST(SystemdNotifyTest, WithoutNotifySocketThisIsNoService) {
  ::unsetenv("NOTIFY_SOCKET");
  auto service = platform::SystemServiceManager().IsService();
  ASSERT_TRUE(service);
  EXPECT_FALSE(*service);
}

}  // namespace
