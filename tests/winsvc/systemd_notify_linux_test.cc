// The Linux service manager against a real notify socket: the messages
// systemd reads, and the signals it sends.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <future>
#include <string>

#include "storetest/temp_dir.h"
#include "winsvc/notify_socket.h"
#include "winsvc/winsvc.h"

namespace {

using winsvctest::NotifySocket;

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
