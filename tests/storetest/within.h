// Waits for a condition with a deadline: what a test asserts about another
// process or thread, polled every few milliseconds.
#pragma once

#include <chrono>
#include <thread>

namespace storetest {

// Whether done() held before limit ran out (it is asked once more at the
// end).
template <class F>
bool Within(std::chrono::milliseconds limit, F done, std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
  for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(every);
  }
  return done();
}

}  // namespace storetest
