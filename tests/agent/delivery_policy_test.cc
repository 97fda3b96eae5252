/*
 * Drives deliverDoc, noteUnreachable, probeOnce, probeLoop and isTerminal against the fake backend
 * through the Agent fixture. Each case seeds a journal entry in the converted state, usually with
 * a spooled copy, and may script the backend's next reply or mode. It then checks the journal
 * state, the runner's consecutive-failure count, the pause flag open, the spool, the messages on
 * out_ and err_, and the failure reports posted to the backend. Cases that share the runner reset
 * failures, the refusal and the captured streams first, so that no case inherits another's count
 * or message.
 */
#include "agent/delivery_policy.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/agent_fixture.h"

namespace agent {
namespace {

using agenttest::keyOf;
using fakebackend::Reply;
using namespace std::chrono_literals;

// Exactly 29 bytes long, the size the success test expects to see reported as the upload's source
// size.
const std::string kDoc = "<VehicleDamageEstimateAddRq/>";

class Delivery : public agenttest::Agent {
 protected:
  // Every delivery in these tests uses the stem A1 and the file name A1.xml, which is why the
  // expected messages all start with "A1".
  bool send(const std::string& key, std::string_view doc = kDoc) { return deliverDoc(r_, key, "A1.xml", "A1", doc); }
  // Scripts the reply to the next upload; later uploads get the backend's normal answer again.
  void failNext(int status, const std::string& body = "", std::vector<std::pair<std::string, std::string>> h = {}) {
    fake_.Script("POST /v1/ingest/bms", Reply{.status = status, .body = body, .headers = std::move(h)});
  }
};

TEST_F(Delivery, SuccessShipsAndDropsTheKeptCopies) {
  // Runs once for a fresh upload and once where the backend already holds the document's digest;
  // both must count as shipped.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "already held" : "delivered");
    const std::string key = keyOf(held ? "held" : "new");
    converted(key, "A1", kDoc);
    r_.retain(key, "A1", kDoc);
    if (held) fake_.Hold(auth::Digest(kDoc));
    // Set to 2 beforehand so that the check below proves a success resets the consecutive-failure
    // count.
    r_.failures = 2;
    out_.str("");

    EXPECT_TRUE(send(key));
    EXPECT_EQ(stateOf(key), queue::kShipped);
    EXPECT_FALSE(r_.spool->Has(key));
    EXPECT_FALSE(r_.unspooled.contains(key));
    EXPECT_EQ(r_.unspooledBytes, 0);
    EXPECT_EQ(r_.failures.load(), 0);
    if (held) {
      EXPECT_TRUE(out_.str().ends_with("  A1  already held by the backend\n")) << out_.str();
    } else {
      EXPECT_NE(out_.str().find("  A1  delivered (" ), std::string::npos) << out_.str();
      EXPECT_NE(out_.str().find(" bytes on the wire, from 29, "), std::string::npos) << out_.str();
    }
  }
  // No request in either pass drew a verdict from the fake backend.
  for (const auto& rec : fake_.Requests()) EXPECT_EQ(rec.verdict, "") << rec.method << " " << rec.path;
}

// Whatever ends the service after an upload, the journal on disk must
// know the estimate: a document whose entry cannot be saved waits, saying
// so once, and goes out once the journal is saved.
TEST_F(Delivery, NothingGoesOutThatTheJournalCannotRecord) {
  const std::string key = keyOf("unsaved");
  converted(key, "A1", kDoc, false);
  r_.retain(key, "A1", kDoc);
  // A folder, with something in it, where the journal's save would rename
  // its new file: the save fails as on a full disk.
  const std::string journal = r_.q->Path();
  // The journal's save must fail before anything is uploaded, so no POST may reach the backend
  // while this folder sits in the way.
  std::filesystem::create_directories(journal + "/in-the-way");

  EXPECT_FALSE(send(key));
  // The second send checks that the same block is not reported again.
  EXPECT_FALSE(send(key));
  EXPECT_EQ(fake_.Count("POST", "/v1/ingest/bms"), 0u);
  EXPECT_EQ(stateOf(key), queue::kConverted);
  // A delivery blocked by the journal counts no attempt, so the entry's backoff does not grow.
  EXPECT_EQ(r_.q->Lookup(key)->Attempts, 0);
  const std::string said = "A1: not sent yet: the journal cannot be saved";
  EXPECT_NE(r_.q->Lookup(key)->LastError.find("not sent yet: the journal cannot be saved"), std::string::npos);
  // find equal to rfind means the message appears at most once; the next check requires at least
  // once.
  EXPECT_EQ(err_.str().find(said), err_.str().rfind(said)) << "said more than once:\n" << err_.str();
  EXPECT_NE(err_.str().find(said), std::string::npos) << err_.str();

  std::filesystem::remove_all(journal);
  EXPECT_TRUE(send(key));
  EXPECT_EQ(stateOf(key), queue::kShipped);
  // Reads the file itself rather than the in-memory journal, proving that the shipped state
  // reached disk.
  auto onDisk = queue::Decode(storetest::ReadAll(journal));
  ASSERT_TRUE(onDisk) << onDisk.error().Message();
  ASSERT_EQ(onDisk->size(), 1u);
  EXPECT_EQ(onDisk->front().State, queue::kShipped);
}

TEST_F(Delivery, FailuresAreSortedIntoThePolicyClasses) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    queue::State state;
    std::string reportedClass;  // empty: no failure report
    int failures;
    std::string message;
  } cases[] = {
      {"needs a person", 422, R"({"code":"shop_mismatch"})", queue::kQuarantined, "shop_mismatch", 0,
       "A1: held for review: shop_mismatch\n"},
      {"other rejection", 422, R"({"code":"bad_total","detail":"sum"})", queue::kFailed, "", 1,
       "A1: delivery failed (attempt 1), retrying in "},
      {"plain 400", 400, "nope", queue::kQuarantined, "rejected", 0, "A1: rejected: uploading A1.xml: 400"},
      {"server error", 503, "busy", queue::kFailed, "", 1, "A1: delivery failed (attempt 1)"},
      {"too many requests", 429, "", queue::kFailed, "", 1, "A1: delivery failed (attempt 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = keyOf(c.name);
    converted(key, "A1", kDoc);
    // Reset per case so that each expected count starts from zero, not from the previous case's
    // failures.
    r_.failures = 0;
    err_.str("");
    size_t before = reports();
    // Only 422 with shop_mismatch and a plain 400 are expected to quarantine and report. The 422
    // with another code, the 503 and the 429 are expected to leave the entry failed for a retry
    // and add one to the failure count.
    failNext(c.status, c.body);

    EXPECT_FALSE(send(key));
    EXPECT_EQ(stateOf(key), c.state);
    EXPECT_EQ(r_.failures.load(), c.failures);
    EXPECT_NE(err_.str().find(c.message), std::string::npos) << err_.str();
    // Whatever the class, the spooled copy stays, so a quarantined document can still be sent
    // again.
    EXPECT_TRUE(r_.spool->Has(key));
    if (c.reportedClass.empty()) {
      EXPECT_EQ(reports(), before);
      continue;
    }
    ASSERT_EQ(reports(), before + 1);
    const auto recs = fake_.Requests();
    const std::string& body = recs.back().body;
    // Failure reports go to a path under the signed-in agent's id. The body is expected to carry
    // the class, the journal key as digest, the stem, the vendor and the first-seen time.
    EXPECT_EQ(recs.back().path, "/v1/agents/agt_1/jobs/failed");
    EXPECT_NE(body.find("\"error_class\":\"" + c.reportedClass + "\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"digest\":\"" + key + "\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"stem\":\"A1\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"vendor\":\"C\""), std::string::npos) << body;
    EXPECT_NE(body.find("\"first_seen\":\""), std::string::npos) << body;
  }
}

// The delivery policy against every kind of reply a shop's network gives:
// only the backend's receipt ships a document, only the backend's refusal
// stops sending, and nothing that stands in front of the backend (its page,
// whatever the status) quarantines a document or signs the PC out.
TEST_F(Delivery, EveryReplyClassMeetsItsPolicy) {
  using fakebackend::Mode;
  struct Case {
    Mode mode;
    queue::State state;
    int failures;
    bool signedOut = false;
    std::string said = "A1: delivery failed (attempt 1), retrying in ";
  } cases[] = {
      {Mode::kBackend, queue::kShipped, 0, false, "  A1  delivered ("},
      {Mode::kMaintenance, queue::kFailed, 1},
      {Mode::kProxyBlock, queue::kFailed, 1},
      {Mode::kProxyAuth, queue::kFailed, 1},
      {Mode::kCaptivePortal, queue::kFailed, 1},
      {Mode::kBadGateway, queue::kFailed, 1},
      {Mode::kUnavailable, queue::kFailed, 1},
      {Mode::kNotFoundPage, queue::kFailed, 1},
      {Mode::kCdn, queue::kFailed, 1},
      {Mode::kCut, queue::kFailed, 1},
      {Mode::kReplay, queue::kFailed, 1},
      {Mode::kThrottled, queue::kFailed, 1, false, "A1: delivery failed (attempt 1), retrying in 2m0s\n"},
      {Mode::kForbidden, queue::kConverted, 0, true, "the backend no longer accepts this PC's sign-in (pre-check: 403"},
      {Mode::kGone, queue::kConverted, 0, true, "the backend no longer accepts this PC's sign-in (pre-check: 410"},
  };
  for (const Case& c : cases) {
    std::string name;
    // Finds the mode's printable name for the trace and the key by scanning the fake backend's
    // mode table.
    for (const auto& [n, m] : fakebackend::Modes())
      if (m == c.mode) name = n;
    SCOPED_TRACE(name);
    // Each mode gets its own document, so its digest differs and the backend never finds it
    // already held from an earlier case.
    const std::string key = keyOf("mode " + name), doc = "<VehicleDamageEstimateAddRq>" + name + "</VehicleDamageEstimateAddRq>";
    converted(key, "A1", doc);
    r_.failures = 0;
    // The forbidden and gone cases sign the PC out, so the refusal is cleared before each case to
    // keep the cases independent.
    r_.clearRefused();
    out_.str("");
    err_.str("");
    size_t before = reports();
    fake_.SetMode(c.mode);

    EXPECT_EQ(send(key, doc), c.state == queue::kShipped);
    // Restored straight away so that nothing after the send meets the broken mode.
    fake_.SetMode(Mode::kBackend);
    EXPECT_EQ(stateOf(key), c.state);
    EXPECT_EQ(r_.failures.load(), c.failures);
    // Only the backend's own 403 and 410 sign the PC out; none of the proxy, portal, gateway or
    // CDN pages do.
    EXPECT_EQ(r_.isRefused("agt_1"), c.signedOut);
    // No mode produces a failure report, not even the refusals.
    EXPECT_EQ(reports(), before) << "a failure report went out";
    // The spooled copy goes only when the document ships.
    EXPECT_EQ(r_.spool->Has(key), c.state != queue::kShipped);
    EXPECT_NE((out_.str() + err_.str()).find(c.said), std::string::npos) << out_.str() << err_.str();
    EXPECT_EQ(out_.str().find("already held"), std::string::npos) << out_.str();
  }
}

TEST_F(Delivery, RefusedSignInKeepsTheDocumentAndStopsSending) {
  const std::string key = keyOf("refused");
  converted(key, "A1", kDoc);
  failNext(403, R"({"error":"agent_revoked"})");

  EXPECT_FALSE(send(key));
  EXPECT_EQ(stateOf(key), queue::kConverted);
  EXPECT_TRUE(r_.spool->Has(key));
  EXPECT_EQ(r_.failures.load(), 0);
  EXPECT_TRUE(r_.isRefused("agt_1"));
  EXPECT_EQ(reports(), 0u);

  // Nothing more goes out under the refused token, and the refusal is told once.
  size_t sent = fake_.Requests().size();
  EXPECT_FALSE(send(key));
  // A different document is blocked too, so the refusal applies to the whole sign-in, not to one
  // entry.
  EXPECT_FALSE(deliverDoc(r_, keyOf("another"), "A2.xml", "A2", "<another/>"));
  EXPECT_EQ(fake_.Requests().size(), sent);
  const std::string told = err_.str(), phrase = "estimates are kept and will send once someone signs in again";
  EXPECT_NE(told.find(phrase), std::string::npos) << told;
  EXPECT_EQ(told.find(phrase), told.rfind(phrase)) << told;
  // The refusal's own words come once, with what the backend answered.
  const std::string refusal = "the backend no longer accepts this PC's sign-in";
  EXPECT_EQ(told.find(refusal), told.rfind(refusal)) << told;
  EXPECT_NE(told.find(refusal + " ("), std::string::npos) << told;
}

TEST_F(Delivery, NoCredentialLeavesTheEntryAsItIs) {
  const std::string key = keyOf("unregistered");
  converted(key, "A1", kDoc);
  // The fixture's credential callback now returns nothing, so delivery has no sign-in to use.
  cred_.reset();
  EXPECT_FALSE(send(key));
  EXPECT_EQ(stateOf(key), queue::kConverted);
  EXPECT_EQ(r_.failures.load(), 0);
  EXPECT_EQ(err_.str(), "");
}

// A stop that cuts a delivery short is no failure of the backend: nothing is
// said, no attempt is counted and nothing counts toward the pause.
TEST_F(Delivery, ADeliveryTheStopCancelsCountsNoAttempt) {
  const std::string key = keyOf("stopped");
  converted(key, "A1", kDoc);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before the send, so the delivery ends as soon as it checks the context.
  cancel();
  r_.ctx = ctx;
  r_.uploadCtx = ctx;
  EXPECT_FALSE(send(key));
  EXPECT_EQ(stateOf(key), queue::kConverted);
  EXPECT_EQ(r_.q->Lookup(key)->Attempts, 0);
  EXPECT_EQ(r_.failures.load(), 0);
  EXPECT_TRUE(r_.spool->Has(key));
  EXPECT_EQ(err_.str(), "");
  // Cleared so that the fixture's later teardown does not run under a cancelled context.
  r_.ctx.reset();
  r_.uploadCtx.reset();
}

TEST_F(Delivery, ThreeTransientFailuresInARowPauseOnce) {
  const std::string key = keyOf("outage");
  converted(key, "A1", kDoc);
  auto attempt = [&] {
    failNext(503, "down");
    // One hour is past any backoff the failed entry was given, so the next send is not skipped as
    // not yet due.
    clock_->Advance(1h);  // past the backoff
    return send(key);
  };
  const std::string paused = "backend failing after ";

  // A success between two failures starts the count again.
  attempt();
  attempt();
  // This success falls between the second and third failure and starts the count again, so no
  // pause comes from three failures that are not in a row.
  EXPECT_TRUE(send(key));
  const std::string key2 = keyOf("outage 2");
  converted(key2, "A1", kDoc);
  // Another document: the backend holds the first one now.
  auto attempt2 = [&] {
    failNext(503, "down");
    clock_->Advance(1h);
    return send(key2, "<other/>");
  };
  attempt2();
  attempt2();
  // Two failures in a row are not yet enough to pause.
  EXPECT_FALSE(r_.open.load());
  EXPECT_EQ(err_.str().find(paused), std::string::npos);

  attempt2();
  EXPECT_TRUE(r_.open.load());
  // The pause message names the third failure's error, the spool folder holding the waiting
  // documents and the 5m0s probe interval.
  EXPECT_NE(err_.str().find(paused + "3 consecutive failures (uploading A1.xml: 503 Service Unavailable: down); "
                                     "deliveries paused, the documents waiting are kept in " + r_.spool->Dir() +
                            ", probing every 5m0s\n"),
            std::string::npos)
      << err_.str();

  // While paused nothing is sent and no second message appears.
  size_t sent = fake_.Requests().size();
  EXPECT_FALSE(send(key2, "<other/>"));
  EXPECT_EQ(fake_.Requests().size(), sent);
  // A further failure while already paused must not print the pause message a second time.
  noteUnreachable(r_, base::Error("again"));
  EXPECT_EQ(err_.str().find(paused), err_.str().rfind(paused));

  // No reply at all: out of reach; with no spool, what waits is in memory.
  r_.open = false;
  // With two failures already counted, this single noteUnreachable makes three and pauses.
  r_.failures = 2;
  // Without a spool, the retained copy lives only in the runner's memory, which the message
  // reports as a count: (1).
  r_.spool.reset();
  r_.retain(key2, "A1", "<other/>");
  err_.str("");
  noteUnreachable(r_, base::Error("Post \"x\": connection refused"));
  EXPECT_EQ(err_.str(), "backend unreachable after 3 consecutive failures (Post \"x\": connection refused); deliveries "
                        "paused, the documents waiting (1) are kept in memory, probing every 5m0s\n");
}

TEST_F(Delivery, RetryAfterLongerThanTheBackoffWins) {
  const std::string key = keyOf("retry-after");
  converted(key, "A1", kDoc);
  failNext(503, "", {{"Retry-After", "120"}});

  EXPECT_FALSE(send(key));
  EXPECT_NE(err_.str().find("A1: delivery failed (attempt 1), retrying in 2m0s\n"), std::string::npos) << err_.str();
  auto e = r_.q->Lookup(key);
  ASSERT_TRUE(e);
  // 120 seconds, longer than the first backoff, so the reply's wait is used. The entry is still
  // not ready at 100s and is ready at 121s.
  EXPECT_EQ(e->NotBefore.Sub(r_.now()), 120s);
  clock_->Advance(100s);
  EXPECT_FALSE(r_.q->Ready(key));
  clock_->Advance(21s);
  EXPECT_TRUE(r_.q->Ready(key));
}

// However long a reply asks to wait, no document waits longer than the
// backoff's own longest wait.
TEST_F(Delivery, AnAbsurdRetryAfterWaitsFifteenMinutes) {
  const std::string key = keyOf("retry-after-absurd");
  converted(key, "A1", kDoc);
  // Far beyond any 64-bit seconds count, yet it is expected to give the backoff's longest wait of
  // 15 minutes rather than an error or an overflow.
  failNext(503, "", {{"Retry-After", "99999999999999999999"}});
  EXPECT_FALSE(send(key));
  EXPECT_NE(err_.str().find("A1: delivery failed (attempt 1), retrying in 15m0s\n"), std::string::npos) << err_.str();
  EXPECT_EQ(r_.q->Lookup(key)->NotBefore.Sub(r_.now()), 15min);
}

TEST_F(Delivery, ProbeResumesDeliveryOnlyWhenTheBackendAnswers) {
  r_.open = true;
  r_.failures = 3;
  // Scripted once, so only the first probe sees 503; the second gets the backend's normal answer.
  fake_.Script("HEAD /v1/ingest/bms/", Reply{.status = 503});
  EXPECT_FALSE(probeOnce(r_, base::Context::Background()));
  EXPECT_TRUE(r_.open.load());
  EXPECT_TRUE(out_.str().starts_with("backend still unreachable: ")) << out_.str();
  // A failed probe must not wake the delivery loop.
  EXPECT_FALSE(r_.kick.TryReceive());

  EXPECT_TRUE(probeOnce(r_, base::Context::Background()));
  EXPECT_FALSE(r_.open.load());
  EXPECT_EQ(r_.failures.load(), 0);
  EXPECT_NE(out_.str().find("backend reachable again; sending what has been waiting\n"), std::string::npos);
  // A successful probe clears the pause, resets the failure count and sends one wake-up on kick.
  EXPECT_TRUE(r_.kick.TryReceive());

  disconnect();
  // With no delivery client at all, the probe reports failure.
  EXPECT_FALSE(probeOnce(r_, base::Context::Background()));
}

TEST_F(Delivery, ProbeLoopProbesOnlyWhilePausedAndStopsWithItsContext) {
  std::mutex mu;
  std::condition_variable cv;
  bool kicked = false;
  r_.kick.Watch([&] {
    std::lock_guard<std::mutex> l(mu);
    kicked = true;
    cv.notify_all();
  });
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread t([&, c = ctx] { probeLoop(r_, c); });

  // Waits until the loop has armed its timer, so that the Advance below fires it rather than
  // racing its creation.
  clock_->AwaitTimers(1);
  // While deliveries are not paused, the timer firing sends no probe.
  clock_->Advance(5min);  // running: no probe
  clock_->AwaitTimers(1);
  EXPECT_EQ(fake_.Count("HEAD", "/v1/ingest/bms/"), 0u);

  r_.open = true;
  clock_->Advance(5min);
  {
    std::unique_lock<std::mutex> l(mu);
    // The kick comes from the loop's thread; the ten-second wait bounds the test if the probe
    // never happens.
    ASSERT_TRUE(cv.wait_for(l, 10s, [&] { return kicked; }));
  }
  cancel();
  t.join();
  // The watcher captures locals of this test, so it is removed before they go out of scope.
  r_.kick.Watch(nullptr);
  EXPECT_FALSE(r_.open.load());
  EXPECT_EQ(fake_.Count("HEAD", "/v1/ingest/bms/"), 1u);
}

TEST(IsTerminal, RejectionsByCodeOtherwiseTheReplyStatus) {
  struct Case {
    base::Error err;
    bool terminal;
  } cases[] = {
      {deliver::MakeRejection({422, "cross_shop_duplicate", ""}), true},
      {deliver::MakeRejection({422, "previously_quarantined", ""}), true},
      {deliver::MakeRejection({422, "schema", ""}), false},
      {base::Wrap(deliver::MakeRejection({422, "shop_mismatch", ""}), "sending"), true},
      {ship::MakeStatusError({.Name = "a", .Status = 400}), true},
      {ship::MakeStatusError({.Name = "a", .Status = 408}), false},
      {ship::MakeStatusError({.Name = "a", .Status = 429}), false},
      {ship::MakeStatusError({.Name = "a", .Status = 500}), false},
      {auth::MakeRefused("bad_signature"), false},
      {base::Error("connection refused"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTerminal(c.err), c.terminal) << c.err.Message();
}

}  // namespace
}  // namespace agent
