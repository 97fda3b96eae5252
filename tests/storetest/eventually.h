// Waiting for what another thread or program does, with a deadline: yes as
// soon as done() holds, no when it still does not once limit has passed.
// Starting programs under Wine on a busy machine can take many seconds, so
// the deadline is generous; a test that passes never waits for it.
#pragma once

#include <chrono>
#include <thread>

namespace storetest {

// every is how often done() is asked: more seldom where asking is itself a
// program to start (sc).
template <class F>
bool Eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace storetest
