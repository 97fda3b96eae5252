// A listener on 127.0.0.1 that takes every connection, reads what the
// client sends and then resets it (a close with no lingering data sends an
// RST): what a firewall or a broken front does to a request. Linux only;
// a test under Wine starts one in the Linux fake ("resetting").
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace fakebackend {

class ResettingListener {
 public:
  ResettingListener();
  ~ResettingListener();
  ResettingListener(const ResettingListener&) = delete;
  ResettingListener& operator=(const ResettingListener&) = delete;

  // "http://127.0.0.1:PORT".
  std::string BaseUrl() const;

 private:
  void serve();
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace fakebackend
