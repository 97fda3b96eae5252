// A bare TCP client on loopback for tests of the panel's HTTP edge: sends
// exactly the bytes given, when the test says, and reads what comes back.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <string>

namespace web::rawtest {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket kNoSocket = INVALID_SOCKET;
inline void closeSocket(Socket s) { ::closesocket(s); }
inline int pollOne(pollfd* p, int ms) { return ::WSAPoll(p, 1, ms); }
constexpr int kNoSignal = 0;  // Windows raises no signal for a closed peer
#else
using Socket = int;
constexpr Socket kNoSocket = -1;
inline void closeSocket(Socket s) { ::close(s); }
inline int pollOne(pollfd* p, int ms) { return ::poll(p, 1, ms); }
constexpr int kNoSignal = MSG_NOSIGNAL;
#endif

class RawClient {
 public:
  explicit RawClient(int port) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ != kNoSocket) closeSocket(fd_);
#ifdef _WIN32
    WSACleanup();
#endif
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server has closed the connection.
  bool send(const std::string& bytes) { return ::send(fd_, bytes.data(), int(bytes.size()), kNoSignal) == int(bytes.size()); }
  // Whether the server has closed the connection (after whatever it sent),
  // waiting at most ms for it.
  bool closedWithin(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left < 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (pollOne(&p, left) <= 0) return false;
      char buf[4096];
      int n = int(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) return true;
      got_.append(buf, size_t(n));
    }
  }
  // Reads until a whole reply (head and Content-Length body) is in, at most
  // ms; gives everything read so far.
  std::string reply(int ms = 5000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      size_t end = got_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t cl = got_.find("Content-Length: ");
        if (cl != std::string::npos && cl < end) {
          size_t len = std::stoul(got_.substr(cl + 16));
          if (got_.size() >= end + 4 + len) return got_;
        }
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
      if (left < 0) return got_;
      pollfd p{fd_, POLLIN, 0};
      if (pollOne(&p, left) <= 0) return got_;
      char buf[4096];
      int n = int(::recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) return got_;
      got_.append(buf, size_t(n));
    }
  }

 private:
  Socket fd_ = kNoSocket;
  bool connected_ = false;
  std::string got_;
};

}  // namespace web::rawtest
