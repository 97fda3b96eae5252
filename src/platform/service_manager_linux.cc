#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

  // The control signals are blocked here, before the handler starts the
  // work's threads, so every thread inherits the block and only our own
  // thread takes them (synchronously, with sigwait). SIGUSR2 ends it.
  base::Outcome Dispatch(const std::string& name, ServiceHandler& handler) override {
    sigset_t set, previous;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    if (int rc = pthread_sigmask(SIG_BLOCK, &set, &previous); rc != 0)
      return base::Fail("pthread_sigmask: " + base::ErrnoText(rc));

    ControlQueue requests;
    notifySink sink;
    std::thread signals([&] {
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (sig == SIGUSR2) return;
        uint32_t control = sig == SIGUSR1 ? svc::kInterrogate : svc::kStop;
        requests.Push(ServiceRequest{control, sink.Last()});
      }
    });

    sink.Report(StoppedStatus(handler.Execute({name}, requests, sink)));

    pthread_kill(signals.native_handle(), SIGUSR2);
    signals.join();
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
