#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/service_manager.h"

namespace platform {
namespace {

// Sends one message of the notify protocol to the socket systemd named. A
// lost message is not worth failing the service for, so errors are dropped,
// as a failed status report is on Windows.
void notifySystemd(const std::string& message) {
  const char* where = std::getenv("NOTIFY_SOCKET");
  if (where == nullptr || where[0] == '\0') return;
  std::string path = where;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr.sun_path)) return;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (path[0] == '@') addr.sun_path[0] = '\0';  // the abstract namespace
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  (void)::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
  ::close(fd);
}

// The writing end of the running dispatcher's signal pipe, or -1.
std::atomic<int> controlPipe{-1};

void onControlSignal(int sig) {
  int saved = errno;
  int fd = controlPipe.load();
  unsigned char b = static_cast<unsigned char>(sig);
  if (fd >= 0) (void)::write(fd, &b, 1);
  errno = saved;
}

std::string notifyMessage(const ServiceStatus& s) {
  switch (s.state) {
    case svc::kStartPending:
      return "STATUS=starting";
    case svc::kRunning:
      return "READY=1\nSTATUS=running";
    case svc::kStopPending: {
      std::string m = "STOPPING=1\nSTATUS=stopping";
      if (s.waitHint > 0) m += "\nEXTEND_TIMEOUT_USEC=" + std::to_string(uint64_t{s.waitHint} * 1000);
      return m;
    }
    case svc::kStopped:
      return "STATUS=stopped";
    default:
      return "STATUS=state " + std::to_string(s.state);
  }
}

class notifySink : public StatusSink {
 public:
  void Report(const ServiceStatus& status) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      last_ = status;
    }
    notifySystemd(notifyMessage(status));
  }
  ServiceStatus Last() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
  }

 private:
  std::mutex mu_;
  ServiceStatus last_;
};

class linuxServiceManager : public ServiceManager {
 public:
  base::Result<bool> IsService() override {
    const char* where = std::getenv("NOTIFY_SOCKET");
    return where != nullptr && where[0] != '\0';
  }

  // The control signals go to a thread of our own. They are blocked here,
  // so the threads the handler starts leave them to it; a thread that was
  // started earlier (the system clock's timer) may still take one, so they
  // are also caught: the catcher only hands the signal's number to our
  // thread through a pipe. A zero byte ends that thread.
  base::Outcome Dispatch(const std::string& name, ServiceHandler& handler) override {
    const int signals[] = {SIGTERM, SIGINT, SIGUSR1};
    sigset_t set, previous;
    sigemptyset(&set);
    for (int sig : signals) sigaddset(&set, sig);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return base::Fail(base::SysFail("pipe", "", errno));
    ::fcntl(wake[1], F_SETFL, ::fcntl(wake[1], F_GETFL) | O_NONBLOCK);
    if (int rc = pthread_sigmask(SIG_BLOCK, &set, &previous); rc != 0) {
      ::close(wake[0]);
      ::close(wake[1]);
      return base::Fail("pthread_sigmask: " + base::ErrnoText(rc));
    }
    controlPipe.store(wake[1]);
    struct sigaction catcher {}, before[3];
    catcher.sa_handler = onControlSignal;
    catcher.sa_flags = SA_RESTART;
    sigemptyset(&catcher.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &catcher, &before[i]);

    ControlQueue requests;
    notifySink sink;
    std::thread taker([&] {
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      for (;;) {
        unsigned char sig = 0;
        ssize_t n = ::read(wake[0], &sig, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || sig == 0) return;
        uint32_t control = sig == SIGUSR1 ? svc::kInterrogate : svc::kStop;
        requests.Push(ServiceRequest{control, sink.Last()});
      }
    });

    sink.Report(StoppedStatus(handler.Execute({name}, requests, sink)));

    unsigned char end = 0;
    while (::write(wake[1], &end, 1) < 0 && errno == EINTR) {
    }
    taker.join();
    for (int i = 0; i < 3; ++i) ::sigaction(signals[i], &before[i], nullptr);
    controlPipe.store(-1);
    ::close(wake[0]);
    ::close(wake[1]);
    // A stop signal that came after the handler finished is already
    // answered; take it off so unblocking does not end the process.
    timespec zero{0, 0};
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return {};
  }
};

}  // namespace

ServiceManager& SystemServiceManager() {
  static linuxServiceManager* manager = new linuxServiceManager;
  return *manager;
}

}  // namespace platform
