// Cancellation as Go's context package has it: a Context is done once it is
// cancelled, its deadline passes or its parent is done; Err then gives the
// identity error ContextCanceled() or DeadlineExceeded(), and Cause gives the
// cause a canceller named. Contexts are cheap shared handles, safe to use
// from any thread.
//
//   auto [ctx, cancel] = WithTimeout(parent, clock, std::chrono::seconds(30));
//   if (auto st = clock.Sleep(ctx, backoff); !st) return st;
//   cancel();   // always, to release the timer and the parent's link
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/duration.h"
#include "base/error.h"

namespace base {

// "context canceled" and "context deadline exceeded", tested with Is.
const Error& ContextCanceled();
const Error& DeadlineExceeded();

class Context {
 public:
  // A context that is never done.
  static Context Background();

  bool Done() const;
  // Success while not done; afterwards ContextCanceled() or DeadlineExceeded().
  Outcome Err() const;
  // Success while not done; afterwards the cause given to a cause canceller,
  // else the same as Err.
  Outcome Cause() const;
  // The deadline on its clock's monotonic scale, when one applies.
  std::optional<Duration> Deadline() const;

  // Waits until the context is done or d has passed on clock; true when the
  // context is done.
  bool Wait(Clock& clock, Duration d) const;
  // Waits until the context is done.
  void WaitDone() const;
  // Runs f once the context is done: at once, on this thread, when it
  // already is, else on the thread that cancels it. f must be quick and must
  // not block (wake a waiter, say). The returned function unregisters f and
  // tells whether it did so before f ran.
  std::function<bool()> AfterFunc(std::function<void()> f) const;

  struct Node;  // shared state; defined in context.cc

 private:
  explicit Context(std::shared_ptr<Node> node) : node_(std::move(node)) {}
  friend std::pair<Context, std::function<void(Error)>> WithCancelCause(const Context& parent);
  friend std::pair<Context, std::function<void()>> WithDeadline(const Context& parent, Clock& clock,
                                                                 Duration deadline);
  std::shared_ptr<Node> node_;
};

using CancelFunc = std::function<void()>;
using CancelCauseFunc = std::function<void(Error)>;

// A child that is done when cancel runs or the parent is done. Calling
// cancel again does nothing.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// As WithCancel; the error given to cancel becomes the child's Cause.
std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent);
// A child that is also done when clock's monotonic time reaches deadline
// (at once when it already has). A parent's earlier deadline stays in force.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock& clock, Duration deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock& clock, Duration timeout);

}  // namespace base
