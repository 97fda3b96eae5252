/*
 * Implements cancellable contexts as a tree of shared nodes, each holding its done flag, error and
 * cause, deadline, weak links to its children and functions to run on cancellation. Cancelling a
 * node marks it, wakes its waiters, runs its registered functions, then cancels every live child
 * with the same error and cause. Deadlines are monotonic-clock durations enforced by a clock timer
 * that holds only a weak reference. The cancel functions handed out also unlink the node from its
 * parent and stop that timer, so neither keeps the node alive.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>

namespace base {

const Error& ContextCanceled() {
  static const Error kCanceled = Error::Sentinel("context canceled");
  return kCanceled;
}

const Error& DeadlineExceeded() {
  static const Error kExceeded = Error::Sentinel("context deadline exceeded");
  return kExceeded;
}

struct Context::Node {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<Error> cause;
  std::optional<Duration> deadline;
  std::weak_ptr<Node> parent;
  std::map<Node*, std::weak_ptr<Node>> children;
  std::unique_ptr<Timer> timer;
  std::map<uint64_t, std::function<void()>> after;
  uint64_t nextAfter = 0;
};

namespace {

using NodePtr = std::shared_ptr<Context::Node>;

}  // namespace

// Marks n and, after it, every descendant done with the same error and cause.
static void cancelNode(const NodePtr& n, const Error& err, const Error& cause) {
  std::map<Context::Node*, std::weak_ptr<Context::Node>> kids;
  std::map<uint64_t, std::function<void()>> after;
  {
    std::lock_guard lk(n->mu);
    // A node is cancelled once: the first error and cause stay and later calls do nothing.
    if (n->done) return;
    n->done = true;
    n->err = err;
    n->cause = cause;
    // Children and functions are moved out under the lock and used after it, so a function or
    // child may lock this node again without deadlock.
    kids.swap(n->children);
    after.swap(n->after);
  }
  n->cv.notify_all();
  for (auto& [_, f] : after) f();
  for (auto& [_, weak] : kids)
    if (auto child = weak.lock()) cancelNode(child, err, cause);
}

// Links child under parent, or cancels it at once when the parent is done.
static void link(const NodePtr& parent, const NodePtr& child) {
  child->parent = parent;
  std::optional<Error> err, cause;
  {
    std::lock_guard lk(parent->mu);
    // A child inherits its parent's deadline; WithDeadline overrides it only with an earlier one.
    child->deadline = parent->deadline;
    if (!parent->done) {
      parent->children[child.get()] = child;
      return;
    }
    err = parent->err;
    cause = parent->cause;
  }
  // A child of a done parent starts done with the parent's error and cause, cancelled outside the
  // parent's lock.
  cancelNode(child, *err, *cause);
}

// The canceller handed to callers: cancels, then unlinks from the parent and
// drops the timer so neither keeps the child alive.
static void cancelAndRelease(const NodePtr& n, const Error& err, const Error& cause) {
  cancelNode(n, err, cause);
  if (auto parent = n->parent.lock()) {
    std::lock_guard lk(parent->mu);
    // Drops the parent's weak entry for a child that can no longer be cancelled again.
    parent->children.erase(n.get());
  }
  std::unique_ptr<Timer> timer;
  {
    std::lock_guard lk(n->mu);
    timer.swap(n->timer);
  }
  if (timer) timer->Stop();
}

Context Context::Background() { return Context(std::make_shared<Node>()); }

std::function<bool()> Context::AfterFunc(std::function<void()> f) const {
  uint64_t id;
  {
    std::lock_guard lk(node_->mu);
    if (!node_->done) {
      id = node_->nextAfter++;
      node_->after.emplace(id, std::move(f));
      std::weak_ptr<Node> weak = node_;
      return [weak, id] {
        auto n = weak.lock();
        if (!n) return false;
        std::lock_guard lk(n->mu);
        return n->after.erase(id) > 0;
      };
    }
  }
  // On a done context f runs at once on the caller's thread and the returned stop always reports
  // false; otherwise stop reports true only when it removed f before cancellation ran it.
  f();
  return [] { return false; };
}

bool Context::Done() const {
  std::lock_guard lk(node_->mu);
  return node_->done;
}

Outcome Context::Err() const {
  std::lock_guard lk(node_->mu);
  if (!node_->done) return {};
  return Fail(*node_->err);
}

Outcome Context::Cause() const {
  std::lock_guard lk(node_->mu);
  if (!node_->done) return {};
  return Fail(*node_->cause);
}

std::optional<Duration> Context::Deadline() const {
  std::lock_guard lk(node_->mu);
  return node_->deadline;
}

bool Context::Wait(Clock& clock, Duration d) const {
  NodePtr n = node_;
  {
    std::lock_guard lk(n->mu);
    if (n->done) return true;
  }
  // With a non-positive wait, a context not yet done returns false at once.
  if (d <= Duration::zero()) return false;
  auto fired = std::make_shared<bool>(false);
  // The timer function holds n and fired by shared pointer because Stop does not wait for a
  // running function, which may outlive this call; setting fired under the lock keeps the wake-up
  // from being missed.
  auto timer = clock.AfterFunc(d, [n, fired] {
    {
      std::lock_guard lk(n->mu);
      *fired = true;
    }
    n->cv.notify_all();
  });
  std::unique_lock lk(n->mu);
  n->cv.wait(lk, [&] { return n->done || *fired; });
  bool done = n->done;
  lk.unlock();
  timer->Stop();
  return done;
}

void Context::WaitDone() const {
  std::unique_lock lk(node_->mu);
  node_->cv.wait(lk, [&] { return node_->done; });
}

std::pair<Context, CancelCauseFunc> WithCancelCause(const Context& parent) {
  auto child = std::make_shared<Context::Node>();
  link(parent.node_, child);
  return {Context(child), [child](Error cause) { cancelAndRelease(child, ContextCanceled(), cause); }};
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto [ctx, cancel] = WithCancelCause(parent);
  return {ctx, [cancel] { cancel(ContextCanceled()); }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock& clock, Duration deadline) {
  auto parent_deadline = parent.Deadline();
  // A parent deadline no later than this one already bounds the child, so a plain cancellable
  // child suffices.
  if (parent_deadline && *parent_deadline <= deadline) return WithCancel(parent);
  auto child = std::make_shared<Context::Node>();
  link(parent.node_, child);
  {
    std::lock_guard lk(child->mu);
    child->deadline = deadline;
  }
  CancelFunc cancel = [child] { cancelAndRelease(child, ContextCanceled(), ContextCanceled()); };
  // Deadlines are monotonic-clock durations: WithTimeout passes Monotonic() plus the timeout, so
  // now 100 s and timeout 5 s gives a deadline of 105 s and 5 s left here.
  Duration left = deadline - clock.Monotonic();
  if (left <= Duration::zero()) {
    // A deadline already passed cancels the child with DeadlineExceeded before it is returned.
    cancelNode(child, DeadlineExceeded(), DeadlineExceeded());
    return {Context(child), cancel};
  }
  std::weak_ptr<Context::Node> weak = child;
  auto timer = clock.AfterFunc(left, [weak] {
    if (auto n = weak.lock()) cancelNode(n, DeadlineExceeded(), DeadlineExceeded());
  });
  std::lock_guard lk(child->mu);
  // The timer may have fired, or the parent may have cancelled the child, before this lock; the
  // timer is then stopped, otherwise stored so the cancel function can stop it.
  if (child->done)
    timer->Stop();
  else
    child->timer = std::move(timer);
  return {Context(child), cancel};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock& clock, Duration timeout) {
  return WithDeadline(parent, clock, clock.Monotonic() + timeout);
}

}  // namespace base
