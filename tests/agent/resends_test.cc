#include "agent/resends.h"

#include <filesystem>

#include "../ems/ems_sets.h"
#include "agent/agent_fixture.h"
#include "agent/gate.h"
#include "base/path.h"
#include "bms/writer.h"
#include "platform/filesystem.h"
#include "ems/scanner.h"
#include "ems/transaction.h"
#include "resend/resend.h"
#include "status/status.h"

namespace agent {
namespace {

using agenttest::keyOf;
using namespace std::chrono_literals;

const std::string kNoSet =
    "not in the export folder any more, so there is nothing to convert it from; anything still waiting to be "
    "sent is kept";

class Resends : public agenttest::Agent {
 protected:
  std::chrono::system_clock::time_point wall() const {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(base::Duration(clock_->NowUnixNanos())));
  }
  void ask(const std::string& stem) { ASSERT_TRUE(resend::Ask(configDir(), stem, wall())); }
  size_t pendingFiles() const {
    size_t n = 0;
    for (const auto& req : resend::Pending(configDir())) n += req.Files.size();
    return n;
  }
  // The export folder scanned until its complete sets are ready.
  std::vector<ems::Set> scan() {
    ems::Scanner s = ems::NewScanner(exportDir());
    s.Quiet = 0s;
    (void)s.Scan();
    auto sets = s.Scan();
    EXPECT_TRUE(sets) << sets.error().Message();
    return sets.value_or(std::vector<ems::Set>{});
  }
  std::string hashOf(const ems::Set& set) {
    auto tx = ems::Read(set, true);
    EXPECT_TRUE(tx) << tx.error().Message();
    return tx ? tx->ContentHash : "";
  }
  const std::string& outcome(const std::string& stem) { return r_.resends[stem].Result; }
};

// Request files of one estimate that spell it in other cases are one
// request, taken once.
TEST_F(Resends, RequestsOfOneEstimateInOtherCasesAreTakenOnce) {
  emstest::writeEstimate(exportDir(), "ACC1");
  auto sets = scan();
  ASSERT_EQ(sets.size(), 1u);
  ask("ACC1");
  const int64_t nanos = clock_->NowUnixNanos();
  ASSERT_TRUE(platform::RealFileSystem().CreateExclusive(
      base::filepath::Join(configDir(), "resend-acc1-" + std::to_string(nanos) + "-5.req"), 0600));
  auto taken = takeResends(r_, sets, std::nullopt, {});
  EXPECT_EQ(taken.stems, (std::vector<std::string>{"ACC1"}));
  EXPECT_EQ(out_.str(), "ACC1: sending again, as asked from the window\n");
  // Its files stay until the set is read anew, and a pass before then
  // does not take it again.
  EXPECT_EQ(pendingFiles(), 2u);
  EXPECT_TRUE(takeResends(r_, sets, std::nullopt, {}).stems.empty());
  EXPECT_EQ(out_.str(), "ACC1: sending again, as asked from the window\n");
  r_.writer.emplace(*bms::NewWriterWithOptions({}, *clock_));
  EXPECT_TRUE(r_.handle(sets[0])) << err_.str();
  EXPECT_EQ(pendingFiles(), 0u);
}

TEST_F(Resends, ScanFailureKeepsTheRequestForTheNextPass) {
  ask("acc1");
  auto taken = takeResends(r_, {}, base::Error("scan x: gone"), {});
  EXPECT_TRUE(taken.stems.empty());
  EXPECT_EQ(outcome("ACC1"), "can't read the export folder right now; will try again");
  EXPECT_EQ(pendingFiles(), 1u);
}

TEST_F(Resends, TwoFilesForOneEstimateAreOneRequest) {
  ask("ACC9");
  ask("acc9");
  ASSERT_EQ(pendingFiles(), 2u);
  auto taken = takeResends(r_, {}, std::nullopt, {});
  EXPECT_TRUE(taken.stems.empty());
  EXPECT_EQ(r_.resends.size(), 1u);
  // Never seen at all, so nothing says it left.
  EXPECT_EQ(outcome("ACC9"), "there is no record of this estimate and no export of it in the export folder, so "
                             "there is nothing to send; check the estimate number, or export it from the estimating "
                             "system");
  EXPECT_EQ(pendingFiles(), 0u);

  // Seen once and gone since.
  r_.q->Note(keyOf("acc9"), "ACC9", "C", 0, "t");
  r_.q->Advance(keyOf("acc9"), queue::kShipped);
  ask("ACC9");
  takeResends(r_, {}, std::nullopt, {});
  EXPECT_EQ(outcome("ACC9"), kNoSet);
}

TEST_F(Resends, ExportStillBeingWrittenWaitsUpToAnHour) {
  emstest::writeEstimate(exportDir(), "ACC2", {"LIN"});
  // Even with the vendor's own document in the folder, the unfinished export is waited for.
  r_.nativeDocs["ACC2"] = {{0, queue::kShipped}};
  ask("ACC2");
  auto sets = scan();
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_FALSE(sets[0].Ready());

  takeResends(r_, sets, std::nullopt, {});
  EXPECT_EQ(outcome("ACC2"), "waiting for the export to finish being written");
  EXPECT_EQ(pendingFiles(), 1u);

  clock_->Advance(61min);
  takeResends(r_, sets, std::nullopt, {});
  EXPECT_EQ(outcome("ACC2"), "the export never finished being written; export it again");
  EXPECT_EQ(pendingFiles(), 0u);
}

// A ready export written again after the scan that judged it is not yet
// what the request asked for: it keeps its files and waits, as one still
// being written does, and nothing of the journal is touched.
TEST_F(Resends, AnExportWrittenAgainSinceItsScanIsWaitedFor) {
  emstest::writeEstimate(exportDir(), "ACC3");
  for (const auto& e : std::filesystem::directory_iterator(exportDir()))
    std::filesystem::last_write_time(e.path(), std::filesystem::last_write_time(e.path()) - 30s);
  auto sets = scan();
  ASSERT_TRUE(sets.size() == 1 && sets[0].Ready());
  const std::string shipped = keyOf("earlier supplement");
  r_.q->Note(shipped, "ACC3", "C", 0, "t");
  r_.q->Advance(shipped, queue::kShipped);
  auto env = emstest::estimateEnvelope();
  env["SUPP_NO"] = "1";
  emstest::writeEnvelope(exportDir() + "/ACC3.ENV", env);
  ask("ACC3");

  auto taken = takeResends(r_, sets, std::nullopt, {});
  EXPECT_TRUE(taken.stems.empty());
  EXPECT_EQ(outcome("ACC3"), "waiting for the export to finish being written");
  EXPECT_EQ(pendingFiles(), 1u);
  EXPECT_EQ(stateOf(shipped), queue::kShipped);
}

TEST_F(Resends, ShippedEstimateIsForgottenAndSentAgain) {
  emstest::writeEstimate(exportDir(), "ACC1");
  auto sets = scan();
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_TRUE(sets[0].Ready());
  const std::string hash = hashOf(sets[0]);
  r_.q->Note(hash, "ACC1", "C", 0, "t");
  r_.q->Advance(hash, queue::kShipped);
  const std::string quarantined = keyOf("older quarantined");
  r_.q->Note(quarantined, "acc1", "C", 0, "t");
  r_.q->Fail(quarantined, base::Error("shop_mismatch"), true);
  const std::string native = keyOf("native");
  r_.q->Note(native, "ACC1", "native", 0, "t");
  r_.q->Advance(native, queue::kShipped);
  ask("acc1");

  auto taken = takeResends(r_, sets, std::nullopt, {});
  EXPECT_EQ(taken.stems, (std::vector<std::string>{"ACC1"}));
  EXPECT_FALSE(taken.native);
  // Until the set is read anew the journal keeps what it knew, and what it
  // knew tells nothing of the resend.
  EXPECT_EQ(stateOf(hash), queue::kShipped);
  EXPECT_EQ(stateOf(quarantined), queue::kQuarantined);
  EXPECT_EQ(stateOf(native), queue::kShipped);
  EXPECT_TRUE(r_.replacing.empty());
  EXPECT_EQ(out_.str(), "ACC1: sending again, as asked from the window\n");
  r_.q->Forget(native);  // a delivered native entry of the stem would answer for the estimate below

  out_.str("");
  reportResends(r_, taken.stems);
  EXPECT_EQ(out_.str(), "ACC1: on its way\n");
  auto beat = status::Read(base::filepath::Join(configDir(), "service"));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->Resends["ACC1"].Result, "on its way");

  // Read anew, the set replaces the finished entries and is delivered; the
  // next report says so once.
  r_.writer.emplace(*bms::NewWriterWithOptions({}, *clock_));
  clock_->Advance(1s);
  EXPECT_TRUE(r_.handle(sets[0])) << err_.str();
  EXPECT_FALSE(r_.q->Lookup(quarantined));
  EXPECT_EQ(stateOf(hash), queue::kShipped);
  EXPECT_EQ(pendingFiles(), 0u);
  EXPECT_EQ(posts(), 1u);
  out_.str("");
  reportResends(r_, {});
  EXPECT_EQ(out_.str(), "ACC1: sent again\n");
  EXPECT_EQ(outcome("ACC1"), "sent again");
  out_.str("");
  reportResends(r_, {});
  EXPECT_EQ(out_.str(), "");
}

// A resend converts the set afresh: an entry waiting out a long Retry-After
// is released at once, and its kept copy is replaced, not sent again.
TEST_F(Resends, AWaitingEntryIsReleasedAndConvertedAfresh) {
  emstest::writeEstimate(exportDir(), "ACC2");
  auto sets = scan();
  ASSERT_EQ(sets.size(), 1u);
  const std::string hash = hashOf(sets[0]);
  r_.q->Note(hash, "ACC2", "C", 0, "t");
  r_.q->Fail(hash, base::Error("uploading: 503 Service Unavailable"), false);
  r_.q->Defer(hash, std::chrono::minutes(15));
  ASSERT_TRUE(r_.spool->Put(hash, "<kept/>"));
  ASSERT_FALSE(r_.q->Ready(hash));
  ask("ACC2");

  auto taken = takeResends(r_, sets, std::nullopt, {});
  EXPECT_EQ(taken.stems, (std::vector<std::string>{"ACC2"}));
  EXPECT_TRUE(r_.q->Ready(hash));
  r_.writer.emplace(*bms::NewWriterWithOptions({}, *clock_));
  EXPECT_TRUE(r_.handle(sets[0])) << err_.str();
  EXPECT_EQ(posts(), 1u);
  EXPECT_FALSE(fake_.Holds(auth::Digest("<kept/>")));
  EXPECT_EQ(stateOf(hash), queue::kShipped);
  EXPECT_FALSE(r_.spool->Has(hash));
}

TEST_F(Resends, OneWhoseSetLeftBeforeItWentOutSaysNothingWasSent) {
  const std::string nothing =
      "nothing was sent: it left the export folder before it could be sent again and no copy of it is kept; "
      "export it again from the estimating system";
  gate work;
  r_.work = &work;
  r_.writer.emplace(*bms::NewWriterWithOptions({}, *clock_));
  emstest::writeEstimate(exportDir(), "ACC1");
  auto sets = scan();
  ASSERT_EQ(sets.size(), 1u);
  const std::string hash = hashOf(sets[0]);
  r_.q->Note(hash, "ACC1", "C", 0, "t");
  r_.q->Advance(hash, queue::kShipped);
  ask("ACC1");
  auto taken = takeResends(r_, sets, std::nullopt, {});
  ASSERT_EQ(taken.stems, (std::vector<std::string>{"ACC1"}));

  // The set is cleared from the folder before a pass converts it again.
  const auto files = sets[0].Files;
  for (const auto& f : files) ASSERT_TRUE(std::filesystem::remove(f.Path)) << f.Path;
  out_.str("");
  r_.pass();
  EXPECT_EQ(outcome("ACC1"), nothing);
  EXPECT_NE(out_.str().find("ACC1: " + nothing + "\n"), std::string::npos) << out_.str();
  auto beat = status::Read(base::filepath::Join(configDir(), "service"));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->Resends["ACC1"].Result, nothing);
  EXPECT_EQ(pendingFiles(), 0u);
  EXPECT_EQ(posts(), 0u);
  // The journal still knows that the backend holds it.
  EXPECT_EQ(stateOf(hash), queue::kShipped);

  // Exported again, it goes out, and the outcome says so.
  emstest::writeEstimate(exportDir(), "ACC1");
  for (int i = 0; i < 3 && outcome("ACC1") != "sent again"; ++i) {
    clock_->Advance(3s);
    r_.pass();
  }
  EXPECT_EQ(outcome("ACC1"), "sent again");
  EXPECT_EQ(posts(), 1u);
}

// A resend whose set leaves before it is read anew, or that a stop or a
// kill interrupts, costs the journal nothing of the estimate: asked for
// again, it is an estimate that left the folder, not one never seen, and a
// run that starts before the set was read again takes the request up.
TEST_F(Resends, OneCutShortKeepsWhatTheJournalKnew) {
  gate work;
  r_.work = &work;
  r_.writer.emplace(*bms::NewWriterWithOptions({}, *clock_));
  emstest::writeEstimate(exportDir(), "ACC1");
  for (int i = 0; i < 3 && posts() == 0; ++i) {
    clock_->Advance(3s);
    r_.pass();
  }
  ASSERT_EQ(posts(), 1u) << err_.str();
  const std::string hash = r_.q->Entries().at(0).Hash;

  ask("ACC1");
  auto taken = takeResends(r_, scan(), std::nullopt, {});
  ASSERT_EQ(taken.stems, (std::vector<std::string>{"ACC1"}));
  // A run stops here, its journal saved as it stands: the next one finds the
  // request and the estimate as they were.
  ASSERT_TRUE(r_.q->Save());
  auto journal = queue::Decode(storetest::ReadAll(r_.q->Path()));
  ASSERT_TRUE(journal);
  ASSERT_EQ(journal->size(), 1u);
  EXPECT_EQ(journal->front().State, queue::kShipped);
  EXPECT_EQ(pendingFiles(), 1u);

  for (const auto& f : std::filesystem::directory_iterator(exportDir())) std::filesystem::remove(f.path());
  clock_->Advance(3s);
  r_.pass();
  EXPECT_EQ(stateOf(hash), queue::kShipped);
  ask("ACC1");
  clock_->Advance(3s);
  r_.pass();
  EXPECT_EQ(outcome("ACC1"), kNoSet);
  EXPECT_EQ(posts(), 1u);
}

// A resend of an unchanged estimate makes the same document, which the
// backend holds already: its receipt says so, and so does the outcome,
// rather than "sent again".
TEST_F(Resends, AnUnchangedDocumentTheBackendHoldsIsSaidSo) {
  const std::string held = "the backend already holds this exact document, so nothing new was delivered";
  gate work;
  r_.work = &work;
  r_.writer.emplace(*bms::NewWriterWithOptions({}, *clock_));
  emstest::writeEstimate(exportDir(), "ACC1");
  for (int i = 0; i < 3 && posts() == 0; ++i) {
    clock_->Advance(3s);
    r_.pass();
  }
  ASSERT_EQ(posts(), 1u) << err_.str();

  ask("ACC1");
  clock_->Advance(3s);
  out_.str("");
  r_.pass();
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(outcome("ACC1"), held) << out_.str();
  EXPECT_NE(out_.str().find("ACC1  already held by the backend\n"), std::string::npos) << out_.str();
  EXPECT_NE(out_.str().find("ACC1: " + held + "\n"), std::string::npos) << out_.str();
  auto beat = status::Read(base::filepath::Join(configDir(), "service"));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->Resends["ACC1"].Result, held);
}

TEST_F(Resends, ChangedExportReplacesTheOlderUndeliveredDocument) {
  emstest::writeEstimate(exportDir(), "ACC1");
  auto sets = scan();
  ASSERT_EQ(sets.size(), 1u);
  const std::string hash = hashOf(sets[0]);
  const std::string older = keyOf("older content");
  converted(older, "ACC1", "<old/>");
  r_.retain(older, "ACC1", "<old/>");
  ask("ACC1");

  takeResends(r_, sets, std::nullopt, {});
  EXPECT_EQ(r_.replacing[hash], (std::vector<std::string>{older}));

  // Until the new conversion is safe, the older one stays as it is.
  settleReplaced(r_);
  EXPECT_EQ(stateOf(older), queue::kConverted);
  EXPECT_TRUE(r_.spool->Has(older));

  ASSERT_TRUE(r_.spool->Put(hash, "<new/>"));
  settleReplaced(r_);
  EXPECT_EQ(stateOf(older), queue::kSuperseded);
  EXPECT_FALSE(r_.spool->Has(older));
  EXPECT_FALSE(r_.unspooled.contains(older));
  EXPECT_TRUE(r_.replacing.empty());

  // A successor held for review replaces nothing.
  const std::string next = keyOf("next"), kept = keyOf("kept");
  converted(next, "ACC1", "", false);
  converted(kept, "ACC1", "<k/>");
  r_.q->Fail(next, base::Error("rejected"), true);
  r_.replacing[next] = {kept};
  settleReplaced(r_);
  EXPECT_TRUE(r_.replacing.empty());
  EXPECT_EQ(stateOf(kept), queue::kConverted);
  EXPECT_TRUE(r_.spool->Has(kept));
}

TEST_F(Resends, VendorsOwnDocumentIsReopenedOrExplainedWhenGone) {
  const std::string native = keyOf("native");
  r_.q->Note(native, "acc5", "native", 0, "t");
  r_.q->Advance(native, queue::kShipped);
  r_.nativeDocs["ACC5"] = {{0, queue::kShipped}};
  ask("ACC5");
  ask("ACC6");

  auto taken = takeResends(r_, {}, std::nullopt, {{"ACC5", 0}, {"ACC6", 0}});
  EXPECT_TRUE(taken.native);
  EXPECT_EQ(taken.stems, (std::vector<std::string>{"ACC5"}));
  EXPECT_EQ(stateOf(native), queue::kSeen);
  EXPECT_EQ(r_.resends["ACC5"].IDs, (std::vector<std::string>{"ACC5"}));
  EXPECT_EQ(outcome("ACC5"), "on its way");
  EXPECT_NE(out_.str().find("ACC5: sending the estimating system's own BMS again, as asked from the window\n"),
            std::string::npos);
  EXPECT_EQ(outcome("ACC6"),
            "the estimating system's own BMS for it was sent and is no longer in the export folder; export the BMS "
            "again from the estimating system to send it again");
  EXPECT_EQ(pendingFiles(), 0u);
}

TEST_F(Resends, VendorsOwnDocumentAskedAgainIsSentByTheNextNativeRun) {
  storetest::WriteAll(exportDir() + "/acc5.xml", agenttest::nativeXML("ACC5", 1));
  ASSERT_EQ(passNative(r_, r_.scanner.List()), 1);
  ask("acc5");

  auto taken = takeResends(r_, {}, std::nullopt, deliveredNative(r_.q->Entries()));
  ASSERT_TRUE(taken.native);
  // Reopened, it still counts as delivered, so its EMS set stays covered.
  EXPECT_TRUE(covers(deliveredNative(r_.q->Entries()), 1, {"acc5"}));
  out_.str("");
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 1);
  EXPECT_NE(out_.str().find("  ACC5  already held by the backend\n"), std::string::npos) << out_.str();
  reportResends(r_, taken.stems);
  // The backend held it already, and the outcome says so.
  EXPECT_EQ(outcome("ACC5"), "the backend already holds this exact document, so nothing new was delivered");
}

TEST_F(Resends, OutcomeFollowsTheNewestEntryOfTheEstimate) {
  r_.resends["ACC1"] = {"on its way", r_.now(), {"EST-1"}};
  EXPECT_EQ(resendOutcome(r_, "ACC1"), "on its way");  // nothing in the journal yet

  const std::string first = keyOf("first");
  r_.q->Note(first, "est-1", "native", 0, "t");  // found by the recorded ID
  r_.q->Fail(first, base::Error("shop_mismatch"), true);
  EXPECT_EQ(resendOutcome(r_, "ACC1"), "held: shop_mismatch");

  clock_->Advance(1s);
  const std::string second = keyOf("second");
  r_.q->Note(second, "ACC1", "C", 0, "t");
  r_.q->Identify(second, "E77");
  r_.q->Advance(second, queue::kShipped);
  EXPECT_EQ(resendOutcome(r_, "ACC1"), "sent again");

  clock_->Advance(1s);
  const std::string third = keyOf("third");
  r_.q->Note(third, "e77", "native", 0, "t");  // found by the estimate number of an entry
  EXPECT_EQ(resendOutcome(r_, "ACC1"), "on its way");

  // One retired for a newer export leaves the word to the entries besides
  // it; retired alone, it says why nothing goes out.
  r_.q->Advance(third, queue::kSuperseded);
  EXPECT_EQ(resendOutcome(r_, "ACC1"), "sent again");
  r_.q->Forget(first);
  r_.q->Advance(second, queue::kSuperseded);
  EXPECT_EQ(resendOutcome(r_, "ACC1"),
            "not sent: a newer export of this estimate was sent or is on its way, and the backend keeps the newest");
}

TEST_F(Resends, RestartBringsBackOutcomesUnderAnHourOld) {
  status::Status s;
  s.At = r_.now();
  s.State = "running";
  s.Resends["A1"] = {"sent again", r_.now().Add(-30min), {}};
  s.Resends["A2"] = {"on its way", r_.now().Add(-2h), {}};
  ASSERT_TRUE(status::Write(base::filepath::Join(configDir(), "service"), s));

  restoreResends(r_, "");
  EXPECT_TRUE(r_.resends.empty());
  restoreResends(r_, configDir());
  ASSERT_EQ(r_.resends.size(), 1u);
  EXPECT_EQ(r_.resends["A1"].Result, "sent again");
}

}  // namespace
}  // namespace agent
