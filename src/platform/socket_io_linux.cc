/*
 * POSIX versions of the shared socket operations. Waits use poll, a receive or send that a signal
 * interrupts is retried, and sends pass MSG_NOSIGNAL. Failures are left in errno, which
 * SocketErrorText reads and ClearSocketError zeroes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "platform/socket_address.h"
#include "platform/socket_io.h"

namespace platform {

namespace {

SocketWait waitFor(SocketHandle s, short events, int timeoutMs) {
  pollfd p{s, events, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    // Also Ready on hang-up or error, which poll reports unasked, so the caller's read meets the
    // end.
    if (n > 0) return SocketWait::Ready;
    if (n == 0) return SocketWait::TimedOut;
    // After EINTR the poll starts over with the full timeoutMs.
    if (errno != EINTR) return SocketWait::Failed;
  }
}

}  // namespace

SocketWait WaitReadable(SocketHandle s, int timeoutMs) { return waitFor(s, POLLIN, timeoutMs); }
SocketWait WaitWritable(SocketHandle s, int timeoutMs) { return waitFor(s, POLLOUT, timeoutMs); }

long ReceiveSome(SocketHandle s, char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::recv(s, buf, n, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

long SendSome(SocketHandle s, const char* buf, size_t n) {
  for (;;) {
    ssize_t put = ::send(s, buf, n, MSG_NOSIGNAL);
    if (put >= 0) return static_cast<long>(put);
    if (errno != EINTR) return -1;
  }
}

void ShutdownSocket(SocketHandle s) { ::shutdown(s, SHUT_RDWR); }
void CloseSocket(SocketHandle s) { ::close(s); }

bool PeerAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  // False for any family but IPv4 and IPv6, a Unix socket for one.
  return detail::addressOf(ss, ip, port);
}

bool LocalAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return detail::addressOf(ss, ip, port);
}

void ReserveListeningPort(SocketHandle s) {
  int yes = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// errno 0 counts as no failure, so ClearSocketError must come before the call being watched;
// whatever errno holds is read, whichever call set it.
std::string SocketErrorText() { return errno == 0 ? "" : base::ErrnoText(errno); }
void ClearSocketError() { errno = 0; }

}  // namespace platform
