/*
 * Winsock versions of the shared socket operations. Waits poll in slices of at most kSliceMs and
 * first check a process-wide set of sockets marked by ShutdownSocket, so a task waiting on a
 * socket another thread shuts down wakes within one slice; CloseSocket drops the mark. Failures
 * stay in Winsock's own last-error slot, which SocketErrorText words and ClearSocketError resets.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/socket_address.h"
#include "platform/socket_io.h"

namespace platform {

namespace {

// Another thread's shutdown does not wake a WSAPoll under Wine, so a wait
// goes in short slices and ends once ShutdownSocket has marked its socket.
constexpr int kSliceMs = 50;
std::mutex shutMu;
std::unordered_set<SOCKET> shutSockets;  // guarded by shutMu

bool isShut(SOCKET s) {
  std::lock_guard lock(shutMu);
  return shutSockets.count(s) > 0;
}

SocketWait waitFor(SocketHandle s, short events, int timeoutMs) {
  using clock = std::chrono::steady_clock;
  // A negative timeoutMs waits with no end: each slice is kSliceMs and the deadline is never
  // checked.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
  WSAPOLLFD p{};
  p.fd = static_cast<SOCKET>(s);
  p.events = events;
  for (;;) {
    if (isShut(p.fd)) return SocketWait::Ready;  // the reader then sees the end
    int left = kSliceMs;
    if (timeoutMs >= 0)
      left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count());
    int n = ::WSAPoll(&p, 1, std::clamp(left, 0, kSliceMs));
    if (n > 0) return SocketWait::Ready;
    if (n < 0) return SocketWait::Failed;
    if (timeoutMs >= 0 && clock::now() >= deadline) return SocketWait::TimedOut;
  }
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
  // No flag is needed: here a send to a peer that has gone only fails.
  return put == SOCKET_ERROR ? -1 : put;
}

void ShutdownSocket(SocketHandle s) {
  {
    std::lock_guard lock(shutMu);
    // Marked before the shutdown, so a wait that wakes from it already finds the mark.
    shutSockets.insert(static_cast<SOCKET>(s));
  }
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
}

void CloseSocket(SocketHandle s) {
  {
    std::lock_guard lock(shutMu);
    shutSockets.erase(static_cast<SOCKET>(s));  // the system may hand the number out again
  }
  ::closesocket(static_cast<SOCKET>(s));
}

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

void ReserveListeningPort(SocketHandle s) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

std::string SocketErrorText() {
  // The failures a listener or client meets, worded as on Linux; others by
  // their number.
  switch (int code = ::WSAGetLastError()) {
    case 0:
      return "";
    case WSAEADDRINUSE:
      return "address already in use";
    case WSAEADDRNOTAVAIL:
      return "cannot assign requested address";
    case WSAEACCES:
      return "permission denied";
    case WSAECONNREFUSED:
      return "connection refused";
    case WSAETIMEDOUT:
      return "connection timed out";
    default:
      return "winsock error " + std::to_string(code);
  }
}

// Zero, which SocketErrorText reads as no failure.
void ClearSocketError() { ::WSASetLastError(0); }

}  // namespace platform
