#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_address.h"
#include "platform/socket_io.h"

namespace platform {

namespace {

SocketWait waitFor(SocketHandle s, short events, int timeoutMs) {
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = events;
  int n = ::WSAPoll(&p, 1, timeoutMs);
  if (n > 0) return SocketWait::Ready;
  if (n == 0) return SocketWait::TimedOut;
  return SocketWait::Failed;
}

}  // namespace

SocketWait WaitReadable(SocketHandle s, int timeoutMs) { return waitFor(s, POLLRDNORM, timeoutMs); }
SocketWait WaitWritable(SocketHandle s, int timeoutMs) { return waitFor(s, POLLWRNORM, timeoutMs); }

long ReceiveSome(SocketHandle s, char* buf, size_t n) {
  int got = ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(n), 0);
  return got == SOCKET_ERROR ? -1 : got;
}

long SendSome(SocketHandle s, const char* buf, size_t n) {
  int put = ::send(static_cast<SOCKET>(s), buf, static_cast<int>(n), 0);
  return put == SOCKET_ERROR ? -1 : put;
}

void ShutdownSocket(SocketHandle s) { ::shutdown(static_cast<SOCKET>(s), SD_BOTH); }
void CloseSocket(SocketHandle s) { ::closesocket(static_cast<SOCKET>(s)); }

bool PeerAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getpeername(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return detail::addressOf(ss, ip, port);
}

bool LocalAddress(SocketHandle s, std::string& ip, int& port) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (::getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return false;
  return detail::addressOf(ss, ip, port);
}

}  // namespace platform
