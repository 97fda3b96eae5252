/*
 * Binds a listening socket on loopback to a port the kernel picks, then a background thread
 * accepts connections one at a time, waits up to five seconds for the client's first bytes, and
 * closes each with zero linger so the peer sees a reset. The destructor sets stopping_ and joins;
 * the thread notices within one 50 ms poll, and only then is the socket closed.
 */
#include "fakebackend/resetting_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace fakebackend {

ResettingListener::ResettingListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 left in a lets the kernel choose a free port; getsockname reads that choice back into
  // a.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("resetting listener: cannot listen on 127.0.0.1");
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

ResettingListener::~ResettingListener() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

std::string ResettingListener::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ResettingListener::serve() {
  while (!stopping_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    // The request's first bytes, so that the reset comes while the client
    // waits for its reply, not before it has sent anything.
    pollfd q{c, POLLIN, 0};
    char buf[4096];
    if (::poll(&q, 1, 5000) > 0) (void)::recv(c, buf, sizeof buf, 0);
    linger off{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    ::close(c);
  }
}

}  // namespace fakebackend
