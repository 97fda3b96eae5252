#include "web/service_view.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/gofmt.h"
#include "base/json_writer.h"
#include "base/path.h"
#include "base/text.h"
#include "config/config.h"
#include "platform/filesystem.h"
#include "resend/resend.h"
#include "status/status.h"
#include "web/server.h"

namespace web {

namespace {

constexpr size_t kMaxJobs = 200;
// How long a missing heartbeat still reads as a service starting up.
constexpr base::Duration kServiceStartup = std::chrono::minutes(1);

base::Duration toSecond(base::Duration d) { return base::RoundDuration(d, std::chrono::seconds(1)); }

// How long ago a heartbeat was written. One dated a little ahead was
// written just now, as the heartbeat's own liveness counts it; one dated
// further ahead of this PC's clock (left behind when a clock that ran fast
// was put right) tells nothing of when it was written: no age is made up
// for it, and none is negative.
std::string sinceText(const base::Time& now, const base::Time& at) {
  base::Duration age = toSecond(now.Sub(at));
  if (age < base::Duration::zero()) {
    if (at.Sub(now) > status::Status::kAheadSlack) return "not known";
    age = base::Duration::zero();
  }
  return base::FormatDuration(age) + " ago";
}

bool sameLocalDay(const base::Time& a, const base::Time& b) {
  base::Time x = a.Local(), y = b.Local();
  return x.Year() == y.Year() && x.Month() == y.Month() && x.Day() == y.Day();
}

int groupOf(const std::string& state) {
  if (state == queue::kQuarantined) return 0;
  if (state == queue::kFailed) return 1;
  return 2;
}

bool sameFolder(const std::string& a, const std::string& b) {
  return platform::SameFolderResolved(platform::RealFileSystem(), a, b).value_or(a == b);
}

}  // namespace

bool delivered(const std::string& state) { return state == queue::kShipped || state == queue::kSuperseded; }

Delivery deliveryOf(const queue::Entry& e, const base::Time& now) {
  Delivery d;
  d.State = e.State;
  d.Attempts = e.Attempts;
  d.Vehicle = e.Vehicle;
  d.At = e.Changed;
  if (e.State == queue::kFailed) {
    d.Label = "Waiting to send";
    d.Error = e.LastError;
    if (e.Wait.nanos > 0) {
      base::Duration left = toSecond(e.Changed.Add(e.Wait.D()).Sub(now));
      d.Retry = left > base::Duration::zero() ? "in " + base::FormatDuration(left) : "due now";
    }
  } else if (e.State == queue::kShipped) {
    d.Label = "Delivered";
  } else if (e.State == queue::kConverted) {
    d.Label = "Converted, waiting to send";
  } else if (e.State == queue::kSuperseded) {
    d.Label = "Sent as the vendor's own document";
  } else if (e.State == queue::kQuarantined) {
    d.Label = "Held - needs a person";
    d.Error = e.LastError;
  } else {
    d.Label = "Seen";
  }
  return d;
}

std::optional<Deliveries> deliveries(const std::string& configDir, const base::Time& now) {
  if (configDir.empty()) return std::nullopt;
  // Read only: the journal belongs to the service, which moves a corrupt
  // one aside itself.
  auto text = platform::RealFileSystem().ReadFile(base::filepath::Join(config::ServiceDir(configDir), "journal.json"));
  if (!text) return std::nullopt;
  auto entries = queue::Decode(*text);
  if (!entries) return std::nullopt;
  Deliveries out;
  for (const queue::Entry& e : *entries) {
    if (e.Stem.empty()) continue;
    Delivery d = deliveryOf(e, now);
    const std::string stem = base::ToUpper(e.Stem);
    auto it = out.ByStem.find(stem);
    // The entry changed last speaks for the estimate; on equal times the
    // later one in the journal's order.
    if (it == out.ByStem.end())
      out.ByStem.emplace(stem, std::move(d));
    else if (!it->second.At.After(d.At))
      it->second = std::move(d);
  }
  // Counted per estimate, as the total is: a supplement sent today does not
  // make its estimate two deliveries.
  for (const auto& [stem, d] : out.ByStem)
    if (delivered(d.State) && sameLocalDay(d.At, now)) out.DeliveredToday++;
  return out;
}

std::vector<JobView> jobs(const std::map<std::string, Delivery>& byStem) {
  std::vector<JobView> rows;
  rows.reserve(byStem.size());
  for (const auto& [stem, d] : byStem) rows.push_back({stem, d});
  std::sort(rows.begin(), rows.end(), [](const JobView& a, const JobView& b) {
    int ga = groupOf(a.Delivery.State), gb = groupOf(b.Delivery.State);
    if (ga != gb) return ga < gb;
    if (a.Delivery.At != b.Delivery.At) return a.Delivery.At.After(b.Delivery.At);
    return a.Stem < b.Stem;
  });
  if (rows.size() > kMaxJobs) rows.resize(kMaxJobs);
  return rows;
}

std::optional<status::Status> Server::heartbeat() const {
  // The ui command has no configuration directory of its own; the service
  // whose journal it shows is the one of its sign-in's directory.
  const std::string dir = !configDir_.empty() ? configDir_ : setup_ ? setup_->ConfigDir() : "";
  if (dir.empty()) return std::nullopt;
  return status::Read(config::ServiceDir(dir));
}

SignInNeed Server::SignInNeeded() {
  const base::Time now = base::Now(clock_);
  std::optional<status::Status> hb;
  if (observer_) hb = heartbeat();
  const bool alive = hb && hb->Alive(now);
  SignInNeed out;
  if (alive) out.Waiting = hb->Waiting;

  std::optional<auth::Credential> cred;
  if (setup_) {
    setup_->Reload();
    cred = setup_->Credential();
    if (!setup_->Connected()) {
      out.Need = cred && !cred->Token.empty() ? "expired" : "needed";
      return out;
    }
  }
  // A service that holds no credential and finds none in "config.json"
  // outweighs the panel's own, unless it wrote that before this sign-in.
  if (alive && hb->SignIn == "needed" && !(cred && hb->At.Before(cred->IssuedAt))) {
    out.Need = hb->SignIn;
    return out;
  }
  if (alive && (hb->SignIn == "expired" || hb->SignIn == "revoked")) {
    // A heartbeat still speaking of an older sign-in than this panel's.
    if (cred && !hb->SignInToken.empty() && hb->SignInToken != cred->Token) return out;
    out.Need = hb->SignIn;
  }
  return out;
}

bool Server::startupOver(const base::Time& now) const { return now.Sub(state_->StartedAt()) > kServiceStartup; }

Sending Server::SendingNow() {
  Sending out;
  if (!observer_) return out;
  const base::Time now = base::Now(clock_);
  auto hb = heartbeat();
  // As overlayHeartbeat reads the same beat for the page.
  if (!hb)
    out.Blocker = startupOver(now) ? "stopped" : "starting";
  else if (!hb->Alive(now))
    out.Blocker = "stopped";
  else if (hb->State == "waiting")
    out.Blocker = "no folder";
  else if (!hb->ScanError.empty())
    out.Blocker = "unreadable";
  if (out.Blocker == "unreadable") out.ScanError = hb->ScanError;
  if (!setup_) return out;
  if (auto d = deliveries(setup_->ConfigDir(), now)) {
    for (const auto& [stem, del] : d->ByStem) {
      if (del.State == queue::kQuarantined) out.Held++;
      if (del.State == queue::kFailed) out.Unreachable = true;
    }
  }
  return out;
}

void Server::overlayHeartbeat(web::Snapshot& s) {
  // The service's own scan replaces the panel's.
  s.Total = 0;
  s.Ready = 0;
  s.Txns.reset();
  s.ScanError.clear();
  auto hb = heartbeat();
  if (!hb) {
    s.Watching = false;
    s.LastScan = "not yet";
    // A service that runs writes its first heartbeat within seconds; one
    // that has written none a minute after the window started is not
    // starting any more.
    s.Service = startupOver(base::Now(clock_)) ? "stopped" : "starting";
    return;
  }
  const base::Time now = base::Now(clock_);
  if (!hb->Dir.empty()) s.Dir = hb->Dir;
  s.ScanError = hb->ScanError;
  // What the service found stays true of the exports it read, running or not.
  s.ErrorFindings = hb->ErrorFindings;
  const bool alive = hb->Alive(now);
  if (alive) {
    s.Arriving = hb->Arriving;
    s.Resends = hb->Resends;
    s.CanResend = true;
  }
  s.LastScan = sinceText(now, hb->At);
  if (alive) {
    s.Watching = true;
    s.Service = "running";
    if (hb->State == "waiting") s.Dir.clear();  // the service has no export folder yet
    // A folder chosen since the service started is watched from its next
    // start; until then both are shown.
    const std::string chosen = setup_ ? setup_->WatchDir() : "";
    if (hb->State != "waiting" && !hb->Dir.empty() && !chosen.empty() && !sameFolder(chosen, hb->Dir))
      s.ChosenDir = chosen;
  } else {
    s.Watching = false;
    s.Service = "stopped";
    s.ScanError.clear();
  }
}

web::Snapshot Server::snapshotWithDeliveries() {
  web::Snapshot s = state_->Snapshot();
  s.Worker = !observer_;
  if (observer_) overlayHeartbeat(s);
  SignInNeed need = SignInNeeded();
  s.SignIn = need.Need;
  s.Waiting = need.Waiting;
  if (!setup_) return s;
  const base::Time now = base::Now(clock_);
  auto d = deliveries(setup_->ConfigDir(), now);
  if (!d) return s;
  // A retry time is a promise of the live service; a journal left by one
  // that has stopped makes none.
  auto hb = heartbeat();
  const bool alive = hb && hb->Alive(now);
  if (!alive)
    for (auto& [stem, del] : d->ByStem) del.Retry.clear();
  s.DeliveredToday = d->DeliveredToday;
  if (s.Txns)
    for (TxnView& v : *s.Txns)
      if (auto it = d->ByStem.find(base::ToUpper(v.Stem)); it != d->ByStem.end()) v.Delivery = it->second;
  for (const auto& [stem, del] : d->ByStem) {
    if (delivered(del.State)) {
      s.Delivered++;
    } else if (del.State == queue::kQuarantined) {
      s.Held++;
    } else {
      s.Pending++;
      if (del.State == queue::kFailed) s.Failed++;
    }
  }
  s.Jobs = jobs(d->ByStem);
  s.JobsLeftOut = static_cast<int64_t>(d->ByStem.size() - s.Jobs.size());
  // The ui command's panel reads the service's heartbeat as the window's
  // does: a journal is no sign that anything is still sending it.
  if (!observer_) s.Service = alive ? "running" : "stopped";
  return s;
}

std::string Server::whenServiceWatches(const std::string& folder) {
  if (!observer_) return "";
  auto hb = heartbeat();
  if (!hb || !hb->Alive(base::Now(clock_)))
    return "The background service is not running now; it watches this folder from its next start.";
  if (hb->State == "waiting" || hb->Dir.empty())
    return "The background service starts watching this folder within a few seconds.";
  if (sameFolder(hb->Dir, folder)) return "The background service watches this folder.";
  return fmt::format(
      "The background service keeps watching {} until it next starts, for example when this PC restarts; from then "
      "on it watches this folder.",
      hb->Dir);
}

void Server::handleResend(const Request& req, Response& res) {
  if (req.method != "POST") return writeError(res, 405, "POST required");
  const base::Time now = base::Now(clock_);
  std::optional<status::Status> hb;
  if (observer_) hb = heartbeat();
  if (!hb || !hb->Alive(now)) return writeError(res, 503, "the service is not running");
  // The stem names the request file; Ask refuses anything but an estimate
  // number, so no path can be smuggled in.
  auto when = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(now.UnixNano())));
  if (auto st = resend::Ask(configDir_, req.Query("stem"), when); !st) return writeError(res, 400, st.error().Message());
  base::JsonWriter w;
  w.BeginObject().Field("asked", now.UTC().FormatRFC3339Nano()).EndObject();
  writeJSON(res, w.str());
}

}  // namespace web
