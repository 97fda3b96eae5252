// A proxy for the HTTP clients' tests that refuses every tunnel: it
// answers each request on a loopback port with one fixed status line, and
// keeps the first request's head (to check what the client sent it).
// Linux and Windows.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace httptest {

class FakeProxy {
 public:
  // statusLine: "403 Forbidden", "407 Proxy Authentication Required".
  explicit FakeProxy(std::string statusLine) : status_(std::move(statusLine)) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    serving_ = std::thread([this] { serve(); });
  }
  ~FakeProxy() {
    stop_ = true;
    // Wakes the accept.
    auto wake = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    ::connect(wake, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    close(wake);
    serving_.join();
    close(listener_);
  }

  int Port() const { return port_; }
  std::string FirstRequest() {
    std::lock_guard lk(mu_);
    return first_;
  }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static void close(Socket s) { closesocket(s); }
#else
  using Socket = int;
  static void close(Socket s) { ::close(s); }
#endif

  void serve() {
    for (;;) {
      Socket c = ::accept(listener_, nullptr, nullptr);
      if (stop_) {
        close(c);
        return;
      }
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        int n = static_cast<int>(::recv(c, buf, sizeof buf, 0));
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      {
        std::lock_guard lk(mu_);
        if (first_.empty()) first_ = head;
      }
      std::string reply = "HTTP/1.1 " + status_ + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(c, reply.data(), static_cast<int>(reply.size()), 0);
      close(c);
    }
  }

  std::string status_;
  Socket listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string first_;
  std::thread serving_;
};

}  // namespace httptest
