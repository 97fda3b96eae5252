// The service view: heartbeat and journal written by the service's own
// stores in a temporary configuration directory, read by the panel over
// HTTP.
#include <filesystem>

#include "queue/queue.h"
#include "resend/resend.h"
#include "web/live_panel.h"
#include "web/service_view.h"

namespace web {
namespace {

using namespace paneltest;
using std::chrono::minutes;
using std::chrono::seconds;

class ServiceView : public PanelTest {
 protected:
  // The panel only reads this file; the tests write it through the service's own queue.
  std::string journalPath() const { return serviceDir() + "/journal.json"; }

  // Journal entries made by the service's own journal; each step moves the
  // clock on a second so the entries' times differ.
  void journal(const std::function<void(queue::Queue&)>& fill) {
    // A fresh configuration may lack the service folder, and the journal is saved into it.
    std::filesystem::create_directories(serviceDir());
    // The queue records times from the fixture clock, so later() gives each entry a distinct time.
    auto q = queue::Open(journalPath(), clock);
    ASSERT_TRUE(q.queue);
    fill(*q.queue);
    // fill's changes reach disk, and so the panel, only through this save.
    ASSERT_TRUE(q.queue->Save().has_value());
  }
  void later() { clock.Advance(seconds(1)); }
};

TEST_F(ServiceView, HeartbeatDecidesTheServiceState) {
  serve({.Folder = "/panel/own", .Observer = true});
  auto s = json(get("/api/state"));
  // Before any heartbeat, the service counts as starting and no scan has happened, so there are no
  // transactions.
  EXPECT_EQ(str(s, "service"), "starting");
  EXPECT_EQ(str(s, "lastScan"), "not yet");
  EXPECT_FALSE(flag(s, "watching"));
  EXPECT_TRUE(s.Find("txns")->IsNull());
  EXPECT_EQ(srv->SendingNow().Blocker, "starting") << "no word of sending before a heartbeat";
  // A service that has written no heartbeat a minute on is not starting.
  clock.Advance(seconds(61));
  s = json(get("/api/state"));
  EXPECT_EQ(str(s, "service"), "stopped");
  EXPECT_EQ(str(s, "lastScan"), "not yet");
  EXPECT_EQ(srv->SendingNow().Blocker, "stopped");

  // Heartbeats are written with an age before the clock. A state of waiting hides the folder and
  // reports no folder. Past 2 × 60 s + 5 min = 7 min, the 7m1s beat counts as stopped: no resend,
  // no arriving count, no scan error, not watching.
  struct Case {
    std::string what;
    std::string state;
    base::Duration age;
    std::string service, dir, scanError;
    bool watching, canResend;
    int64_t arriving;  // -1: absent
    std::string notSending;  // what the window's icon says
  } cases[] = {
      {"live", "running", seconds(5), "running", "/exports", "disk busy", true, true, 2, "unreadable"},
      {"live without an export folder", "waiting", seconds(0), "running", "", "disk busy", true, true, 2, "no folder"},
      // twice the 60 s interval plus 5 minutes has passed
      {"stale", "running", minutes(7) + seconds(1), "stopped", "/exports", "", false, false, -1, "stopped"},
  };
  for (const auto& c : cases) {
    // Every beat carries the same folder, scan error and findings; only state and age vary, so
    // each difference in the reply comes from them.
    beat({.State = c.state,
          .Dir = "/exports",
          .ScanError = "disk busy",
          .Arriving = 2,
          .Resends = {{"EST1", {.Result = "sent again", .At = base::Now(clock)}}},
          .ErrorFindings = {{"EST2", 2}}},
         c.age);
    s = json(get("/api/state"));
    EXPECT_EQ(str(s, "service"), c.service) << c.what;
    EXPECT_EQ(str(s, "dir"), c.dir) << c.what;
    EXPECT_EQ(str(s, "scanError"), c.scanError) << c.what;
    EXPECT_EQ(flag(s, "watching"), c.watching) << c.what;
    EXPECT_EQ(flag(s, "canResend"), c.canResend) << c.what;
    EXPECT_EQ(num(s, "arriving"), c.arriving) << c.what;
    EXPECT_EQ(has(s, "resends"), c.canResend) << c.what;
    EXPECT_TRUE(str(s, "lastScan").ends_with(" ago")) << c.what;
    EXPECT_EQ(srv->SendingNow().Blocker, c.notSending) << c.what;
    // The errors the service found in an export, shown beside the estimate.
    const base::JsonValue* errors = s.Find("errorFindings");
    // Error findings are shown even from a stale heartbeat.
    ASSERT_NE(errors, nullptr) << c.what;
    EXPECT_EQ(num(*errors, "EST2"), 2) << c.what;
  }
  // The last case's age, 7 min 1 s, appears as the scan time.
  EXPECT_EQ(str(s, "lastScan"), "7m1s ago");
}

TEST_F(ServiceView, JournalRowsAndCounts) {
  const std::string dir = emstest::freshDir("journal");
  emstest::writeEstimate(dir, "EST1");
  journal([&](queue::Queue& q) {
    // est1 has a shipped entry and a newer failed one. The true passed to Fail is what makes EST2
    // held. EST3 ends superseded, and the stemless entry gives no row.
    q.Note("h-old", "est1", "C", 0, "v");
    q.Advance("h-old", queue::kShipped);
    later();
    q.Note("h-new", "est1", "C", 1, "v");  // the same estimate, changed last
    q.Fail("h-new", base::Error("backend said 503"), false);
    later();
    q.Note("h-held", "EST2", "C", 0, "v");
    q.Fail("h-held", base::Error("refused"), true);
    later();
    q.Note("h-sup", "EST3", "native", 0, "v");
    q.Advance("h-sup", queue::kSuperseded);
    q.Note("h-nostem", "", "C", 0, "v");  // no stem: not shown
  });
  auto setup = makeSetup();
  serve({.Folder = dir}, setup);
  beat({.State = "running", .Dir = dir});  // the service whose journal the ui command shows
  tick();

  auto s = json(get("/api/state"));
  EXPECT_EQ(str(s, "service"), "running") << "worker mode beside a live service";
  // One rule for every count, per estimate: the vendor's own document
  // delivered is delivered; an estimate whose supplement waits is not.
  EXPECT_EQ(num(s, "delivered"), 1) << "the superseded one";
  // est1 counts once, as pending: its newer, failed entry outweighs the older delivery.
  EXPECT_EQ(num(s, "pending"), 1) << "the failed supplement";
  EXPECT_EQ(num(s, "held"), 1);
  EXPECT_EQ(num(s, "deliveredToday"), 1) << "the superseded one; EST1 waits for its supplement";
  EXPECT_FALSE(has(s, "jobsLeftOut"));

  // One row per estimate: est1's two entries collapse into the newer, failed one, which has one
  // attempt and a retry time.
  auto rows = *s.Find("jobs")->GetArray();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(str(rows[0], "stem"), "EST2");
  EXPECT_EQ(str(rows[0], "label"), "Held - needs a person");
  EXPECT_EQ(str(rows[0], "error"), "refused");
  EXPECT_EQ(str(rows[1], "stem"), "EST1");
  EXPECT_EQ(str(rows[1], "state"), "failed");
  EXPECT_EQ(num(rows[1], "attempts"), 1);
  EXPECT_TRUE(str(rows[1], "retry").starts_with("in ")) << str(rows[1], "retry");
  EXPECT_EQ(str(rows[2], "label"), "Sent as the vendor's own document");

  auto txns = *s.Find("txns")->GetArray();
  ASSERT_EQ(txns.size(), 1u);
  const base::JsonValue* d = txns[0].Find("delivery");
  ASSERT_TRUE(d) << "the lower-case journal stem matches the view";
  EXPECT_EQ(str(*d, "label"), "Waiting to send");
}

TEST_F(ServiceView, DeliveryLabels) {
  const base::Time now = base::Now(clock);
  // Builds an entry that changed sinceChange ago and waits wait before its next try, with an error
  // text set on every entry.
  auto entry = [&](std::string state, base::Duration wait, base::Duration sinceChange) {
    queue::Entry e;
    e.State = std::move(state);
    e.Changed = now.Add(-sinceChange);
    e.Wait = queue::Duration::Of(wait);
    e.LastError = "boom";
    return e;
  };
  // Worked retries: a 5-minute wait that changed 30 s ago gives "in 4m30s", and one that changed 6
  // minutes ago is "due now". A zero wait, and any held entry, gives no retry. Only failed and
  // held entries show their error. An unknown state reads as Seen.
  struct Case {
    queue::Entry e;
    std::string label, error, retry;
  } cases[] = {
      {entry("failed", seconds(0), seconds(0)), "Waiting to send", "boom", ""},
      {entry("failed", minutes(5), seconds(30)), "Waiting to send", "boom", "in 4m30s"},
      {entry("failed", minutes(5), minutes(6)), "Waiting to send", "boom", "due now"},
      {entry("quarantined", minutes(5), seconds(0)), "Held - needs a person", "boom", ""},
      {entry("shipped", seconds(0), seconds(0)), "Delivered", "", ""},
      {entry("converted", seconds(0), seconds(0)), "Converted, waiting to send", "", ""},
      {entry("seen", seconds(0), seconds(0)), "Seen", "", ""},
      {entry("odd", seconds(0), seconds(0)), "Seen", "", ""},
  };
  for (const auto& c : cases) {
    Delivery d = deliveryOf(c.e, now);
    EXPECT_EQ(d.Label, c.label) << c.e.State;
    EXPECT_EQ(d.Error, c.error) << c.e.State;
    EXPECT_EQ(d.Retry, c.retry) << c.e.State;
  }
}

TEST_F(ServiceView, ManyEstimatesAndAnUnreadableJournal) {
  journal([&](queue::Queue& q) {
    // 250 delivered estimates, more than the 200 rows the state lists.
    for (int i = 0; i < 250; i++) {
      std::string key = "h" + std::to_string(i);
      q.Note(key, "E" + std::to_string(i), "C", 0, "v");
      q.Advance(key, queue::kShipped);
    }
  });
  auto setup = makeSetup();
  serve({.Observer = true}, setup);
  auto s = json(get("/api/state"));
  EXPECT_EQ(s.Find("jobs")->GetArray()->size(), 200u);
  // Rows stop at 200 and tell the remaining 50; counts still cover all 250.
  EXPECT_EQ(num(s, "jobsLeftOut"), 50) << "the rows say how many they leave out";
  EXPECT_EQ(num(s, "delivered"), 250);

  // A journal that does not parse gives no rows and zero counts, rather than an error reply.
  storetest::WriteAll(journalPath(), "{not json");
  s = json(get("/api/state"));
  EXPECT_FALSE(has(s, "jobs"));
  EXPECT_EQ(num(s, "delivered"), 0);
  EXPECT_EQ(storetest::ReadAll(journalPath()), "{not json") << "the panel leaves the journal alone";
  // The service folder still holds only the journal: the panel wrote nothing beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(serviceDir()), {}), 1);
}

TEST_F(ServiceView, Resend) {
  serve({.Observer = true});
  auto r = post("/api/resend?stem=EST1");
  // Without a heartbeat there is no service to ask, so nothing is queued for resending.
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, "the service is not running\n");
  EXPECT_TRUE(resend::Pending(cfgDir).empty());

  beat({.State = "running", .Dir = "/exports"});
  // A 17-letter stem is too long to be an estimate number.
  r = post("/api/resend?stem=ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "not an estimate number\n");
  r = post("/api/resend?stem=..%2Fx");
  EXPECT_EQ(r->status, 400) << "a path is no estimate number";
  // Lower case is accepted, and the request is queued under the upper-case stem.
  r = post("/api/resend?stem=est1");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(has(json(r), "asked"));
  auto pending = resend::Pending(cfgDir);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].Stem, "EST1");
}

// What the window's icon and the page say about the journal depends on
// whether a service is alive to act on it, in both modes: retry times only
// from a live service, counts of what waits for the backend from the whole
// journal.
TEST_F(ServiceView, WhatWaitsAndWhenItIsTriedAgainFollowTheLiveService) {
  journal([&](queue::Queue& q) {
    for (int i = 0; i < 260; i++) {
      const std::string key = "f" + std::to_string(i);
      q.Note(key, "F" + std::to_string(i), "C", 0, "v");
      q.Fail(key, base::Error("backend said 503"), false);
    }
    q.Note("h", "HELD1", "C", 0, "v");
    q.Fail("h", base::Error("refused"), true);
  });
  // Holds 260 failed entries and one held entry. Counts come from the whole journal, while retry
  // times show only with a live service. A window with no heartbeat says starting, but the ui
  // command says stopped.
  struct Case {
    std::string what;
    bool observer;
    std::optional<base::Duration> beatAge;  // none: no heartbeat
    std::string service;
    bool retry;
  } cases[] = {
      {"window, live service", true, seconds(5), "running", true},
      {"window, service stopped", true, minutes(8), "stopped", false},
      {"window, no heartbeat yet", true, std::nullopt, "starting", false},
      {"ui command, live service", false, seconds(5), "running", true},
      {"ui command, service stopped two hours ago", false, minutes(120), "stopped", false},
      {"ui command, no service ever", false, std::nullopt, "stopped", false},
  };
  for (const auto& c : cases) {
    // Removing the heartbeat keeps a previous case's beat from leaking into this one.
    std::filesystem::remove(serviceDir() + "/status.json");
    if (c.beatAge) beat({.State = "running", .Dir = "/exports"}, *c.beatAge);
    serve({.Observer = c.observer}, makeSetup());
    auto s = json(get("/api/state"));
    EXPECT_EQ(str(s, "service"), c.service) << c.what;
    EXPECT_EQ(num(s, "pending"), 260) << c.what;
    EXPECT_EQ(num(s, "failed"), 260) << c.what << ": the whole journal, not the 200 rows";
    EXPECT_EQ(num(s, "held"), 1) << c.what;
    auto rows = *s.Find("jobs")->GetArray();
    ASSERT_EQ(rows.size(), 200u) << c.what;
    EXPECT_EQ(has(rows[1], "retry"), c.retry) << c.what << ": " << str(rows[1], "retry");
    if (c.observer) {
      // The window's icon reports the held entry and the backend as unreachable whether or not the
      // service is alive.
      web::Sending sending = srv->SendingNow();
      EXPECT_EQ(sending.Held, 1) << c.what;
      EXPECT_TRUE(sending.Unreachable) << c.what;
    }
    // Each case serves a fresh panel, so the previous one is ended first.
    end();
  }
}

// A heartbeat dated ahead of this PC's clock is left by a clock that ran
// fast: its age is not known, and never negative.
TEST_F(ServiceView, AHeartbeatDatedAheadHasNoAge) {
  serve({.Observer = true});
  // A negative age dates the beat ahead of the clock; 24 hours ahead gives no age at all.
  beat({.State = "running", .Dir = "/exports"}, -std::chrono::hours(24));
  EXPECT_EQ(str(json(get("/api/state")), "lastScan"), "not known");
  // Small leads up to 30 s read as a beat of this very second.
  beat({.State = "running", .Dir = "/exports"}, -std::chrono::milliseconds(300));
  EXPECT_EQ(str(json(get("/api/state")), "lastScan"), "0s ago") << "a beat of this very second";
  beat({.State = "running", .Dir = "/exports"}, -seconds(30));
  EXPECT_EQ(str(json(get("/api/state")), "lastScan"), "0s ago") << "within what still counts as a live beat";
}

}  // namespace
}  // namespace web
