/*
 * Polls readId every 10 ms until its leading digits parse to a positive id or a second has passed;
 * text with no number parses as 0 and keeps the wait going.
 */
#include "platform/run_lock.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {

int64_t AwaitHolderId(const std::function<std::string()>& readId) {
  constexpr auto kWait = std::chrono::seconds(1);
  constexpr auto kPoll = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  for (;;) {
    const int64_t pid = std::strtoll(readId().c_str(), nullptr, 10);
    if (pid > 0) return pid;
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPoll);
  }
}

}  // namespace platform
