/*
 * Implements the runner's one-slot signal and the runner's construction. signalSlot keeps its flag
 * and watcher under one mutex: Send fills the slot and then calls the watcher, and TryReceive
 * empties it. newRunner moves the setup's fields into a new runner, builds the scanner over the
 * export folder and ties the scanner's clocks and its DoneWith test back to that runner.
 */
#include "agent/runner.h"

#include "base/encoding.h"

namespace agent {

bool signalSlot::Send() {
  std::function<void()> w;
  bool put = false;
  {
    std::lock_guard<std::mutex> l(mu_);
    if (!full_) full_ = put = true;
    w = watcher_;
  }
  // The watcher runs after the lock is released, so it may call TryReceive or Send without
  // deadlocking; it runs even when a signal was already waiting.
  if (w) w();
  return put;
}

bool signalSlot::TryReceive() {
  std::lock_guard<std::mutex> l(mu_);
  bool had = full_;
  full_ = false;
  return had;
}

void signalSlot::Watch(std::function<void()> fn) {
  std::lock_guard<std::mutex> l(mu_);
  watcher_ = std::move(fn);
}

std::unique_ptr<runner> newRunner(runnerSetup s) {
  auto r = std::make_unique<runner>();
  r->clock = s.clock;
  r->out = s.out;
  r->err = s.err;
  r->work = s.work;
  r->dir = std::move(s.dir);
  r->outDir = std::move(s.outDir);
  r->html = s.html;
  r->configDir = std::move(s.configDir);
  r->q = std::move(s.q);
  r->qPath = std::move(s.qPath);
  r->scanner = ems::NewScanner(r->dir);
  if (s.quiet) r->scanner.Quiet = *s.quiet;
  base::Clock* clock = r->clock;
  r->scanner.Now = [clock] { return base::Now(*clock); };
  r->scanner.Monotonic = [clock] { return clock->Monotonic(); };
  // The raw runner pointer stays valid as long as the scanner does, since the scanner is a member
  // of that runner.
  r->scanner.DoneWith = [self = r.get()](const ems::Set& set) { return self->finishedWith(set); };
  r->interval = s.interval;
  r->probeEvery = s.probeEvery;
  r->writing = std::move(s.writing);
  r->up = std::move(s.up);
  r->uf = std::move(s.uf);
  r->spool = std::move(s.spool);
  r->expectDelivery = s.expectDelivery;
  // The copy must come before the move into backendRef; moving first would leave this field empty.
  r->backend = s.backend;
  r->backendRef.store(std::move(s.backend));
  r->facility = std::move(s.facility);
  r->cred = std::move(s.cred);
  return r;
}

base::Time runner::now() const { return base::Now(*clock); }

std::string runner::timeOfDay() const { return now().Format("15:04:05"); }

std::set<std::string> runner::keysInFolder() const {
  std::set<std::string> keys = nativeKeys;
  // Each 32-byte hash becomes a 64-character hex key.
  hashes.ForEach([&](const std::array<char, 32>& raw) { keys.insert(base::HexEncode(std::string_view(raw.data(), raw.size()))); });
  return keys;
}

bool runner::stopping() const { return ctx.has_value() && ctx->Done(); }

}  // namespace agent
