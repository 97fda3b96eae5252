#include "agent/delivery_policy.h"

#include <chrono>

#include <fmt/format.h>

#include "agent/newest_export.h"
#include "auth/credential.h"
#include "base/build_info.h"
#include "base/duration.h"
#include "deliver/client.h"
#include "ship/uploader.h"

namespace agent {
namespace {

using namespace std::chrono_literals;

// Transient failures in a row that pause delivery.
constexpr int32_t kPauseAfter = 3;
// One probe may take this long before it counts as unanswered.
constexpr base::Duration kProbeLimit = 20s;

const deliver::Rejection* rejectionIn(const base::Error& err) { return err.As<deliver::Rejection>(); }

// The context a delivery runs under: a stop cancels the delivery context
// only some time after the loop's, so an upload under way can finish.
base::Context deliveryContext(const runner& r) {
  if (r.uploadCtx) return *r.uploadCtx;
  if (r.ctx) return *r.ctx;
  return base::Context::Background();
}

std::string seconds(base::Duration d) { return base::FormatDuration(base::RoundDuration(d, 1s)); }

}  // namespace

bool isTerminal(const base::Error& err) {
  // What stands in front of the backend may go away; the backend refused nothing.
  if (err.As<deliver::NotFromBackend>()) return false;
  if (const deliver::Rejection* rej = rejectionIn(err)) return rej->NeedsAHuman();
  return ship::Terminal(err);
}

bool deliverDoc(runner& r, const std::string& key, std::string_view name, std::string_view label,
                std::string_view bytes) {
  if (r.open.load()) return false;
  if (!r.backend) return false;
  if (r.cred) {
    if (auto c = r.cred(); c && r.isRefused(c->Token)) return false;
  }
  // Sent now, it would put an older estimate over a newer one.
  if (retireIfReplaced(r, key)) return false;
  if (!r.savedBeforeSending(key, label)) return false;
  base::Context ctx = deliveryContext(r);
  auto receipt = r.backend->Send(ctx, name, bytes);
  if (!receipt) return deliveryFailed(r, ctx, key, label, receipt.error());

  r.q->Advance(key, queue::kShipped);
  r.failures.store(0);
  r.unspool(key);
  r.release(key);
  retireReplaced(r, key);

  // Remembered so that a resend tells what happened: nothing new went out.
  if (receipt->Idempotent)
    r.heldAlready.insert(key);
  else
    r.heldAlready.erase(key);
  std::string at = r.timeOfDay();
  if (receipt->Idempotent) {
    *r.out << fmt::format("{}  {}  already held by the backend\n", at, label);
  } else {
    *r.out << fmt::format("{}  {}  delivered ({} bytes on the wire, from {}, {})\n", at, label, receipt->Bytes,
                          bytes.size(), base::FormatDuration(base::RoundDuration(receipt->Took, 1ms)));
  }
  return true;
}

bool deliveryFailed(runner& r, const base::Context& ctx, const std::string& key, std::string_view label,
                    const base::Error& err) {
  if (err.Is(deliver::ErrNoLongerAccepted)) {
    std::string token;
    if (r.cred) {
      if (auto c = r.cred()) token = c->Token;
    }
    r.refuse(token, err);
    return false;
  }
  if (err.Is(deliver::ErrNotRegistered)) return false;
  // Only a stop ends the delivery context: the backend failed nothing, and
  // the entry and its kept copy wait as they are for the next start.
  if (ctx.Done()) return false;

  if (const deliver::Rejection* rej = rejectionIn(err); rej && rej->NeedsAHuman()) {
    // Copied: the error that holds it may be the only owner.
    deliver::Rejection held = *rej;
    r.q->Fail(key, err, true);
    *r.err << fmt::format("{}: held for review: {}\n", label, held.Error());
    reportFailure(r, ctx, key, label, held.Code, err);
    return false;
  }

  const bool terminal = isTerminal(err);
  r.q->Fail(key, err, terminal);
  if (terminal) {
    *r.err << fmt::format("{}: rejected: {} (held for review)\n", label, err.Message());
    reportFailure(r, ctx, key, label, "rejected", err);
    return false;
  }

  noteUnreachable(r, err);
  auto entry = r.q->Lookup(key);
  base::Duration wait = entry ? entry->Wait.D() : base::Duration(0);
  int attempts = entry ? entry->Attempts : 0;
  // The backend's own word on when to come back wins over a shorter backoff.
  if (base::Duration after = ship::RetryAfter(err); after > base::Duration(0) && after > wait) {
    r.q->Defer(key, after);
    wait = after;
  }
  *r.err << fmt::format("{}: delivery failed (attempt {}), retrying in {}\n", label, attempts, seconds(wait));
  return false;
}

void reportFailure(runner& r, const base::Context& ctx, const std::string& key, std::string_view label,
                   std::string_view errorClass, const base::Error& err) {
  if (!r.backend) return;
  deliver::Job job;
  job.Digest = key;
  job.Stem = std::string(label);
  job.ErrorClass = std::string(errorClass);
  if (auto entry = r.q->Lookup(key)) {
    job.Vendor = entry->Vendor;
    job.Supplement = entry->Supplement;
    job.Attempts = entry->Attempts;
    if (!entry->FirstSeen.IsZero()) job.FirstSeen = entry->FirstSeen.FormatRFC3339();
  }
  job.LastError = err.Message();
  job.Version = std::string(base::BuildVersion());
  if (auto st = r.backend->ReportFailed(ctx, job); !st)
    *r.err << fmt::format("    could not report {}: {}\n", label, st.error().Message());
}

void noteUnreachable(runner& r, const base::Error& err) {
  const int32_t n = r.failures.fetch_add(1) + 1;
  if (n < kPauseAfter) return;
  bool was = false;
  if (!r.open.compare_exchange_strong(was, true)) return;
  // A reply, whoever gave it, is a failure of what answered; no reply at
  // all is a backend out of reach.
  const bool answered = err.As<ship::StatusError>() || err.As<deliver::NotFromBackend>() || err.As<auth::Refused>();
  std::string kept;
  if (r.spool)
    kept = "the documents waiting are kept in " + r.spool->Dir() +
           (r.unspooled.empty() ? "" : fmt::format(" ({} more in memory)", r.unspooled.size()));
  else if (!r.unspooled.empty())
    kept = fmt::format("the documents waiting ({}) are kept in memory", r.unspooled.size());
  else
    kept = "what waits is still in the export folder";
  *r.err << fmt::format(
      "backend {} after {} consecutive failures ({}); deliveries paused, {}, probing every {}\n",
      answered ? "failing" : "unreachable", n, err.Message(), kept, base::FormatDuration(r.probeEvery));
}

void probeLoop(runner& r, const base::Context& ctx) {
  while (!ctx.Wait(*r.clock, r.probeEvery)) {
    if (r.open.load()) probeOnce(r, ctx);
  }
}

bool probeOnce(runner& r, const base::Context& ctx) {
  std::shared_ptr<deliver::Client> client = r.backendRef.load();
  if (!client) return false;
  auto [pctx, cancel] = base::WithTimeout(ctx, *r.clock, kProbeLimit);
  base::Outcome st = client->Probe(pctx);
  cancel();
  if (!st) {
    *r.out << fmt::format("backend still unreachable: {}\n", st.error().Message());
    return false;
  }
  r.failures.store(0);
  bool was = true;
  if (r.open.compare_exchange_strong(was, false)) *r.out << "backend reachable again; sending what has been waiting\n";
  r.kick.Send();
  return true;
}

}  // namespace agent
