/*
 * Tests flushSpool and pruneFinished. Converted documents wait either as copies in the on-disk
 * spool or in the runner's unspooled memory map. A flush moves memory-held documents into the
 * spool and sets aside conversions covered by the vendor's own document. It also drops copies
 * whose digest no longer matches and posts the rest to the fake backend, returning how many were
 * delivered. Queue entries record each outcome as a state and last error, which the tests read
 * back through stateOf and Lookup. pruneFinished removes finished copies older than a cutoff, both
 * from disk and from memory.
 */
#include "agent/spool_flush.h"

#include "agent/agent_fixture.h"
#include "base/encoding.h"
#include "crypto/crypto.h"
#include "storetest/unreadable.h"

namespace agent {
namespace {

using agenttest::keyOf;
using agenttest::nativeXML;
using namespace std::chrono_literals;

class Flush : public agenttest::Agent {};

// With no delivery client, flushSpool returns 0 and leaves both the spool copy and the memory-held
// copy where they were.
TEST_F(Flush, WithoutDeliveryClientNothingMoves) {
  disconnect();
  const std::string spooled = keyOf("spooled"), held = keyOf("held");
  converted(spooled, "A1", nativeXML("A1", 0));
  converted(held, "A2", nativeXML("A2", 0), false);
  r_.retain(held, "A2", "doc");
  EXPECT_EQ(flushSpool(r_, {}), 0);
  EXPECT_TRUE(r_.spool->Has(spooled));
  EXPECT_TRUE(r_.unspooled.contains(held));
  EXPECT_EQ(stateOf(spooled), queue::kConverted);
}

// A spooled copy that cannot be read (a pipe in its place; under Windows a
// program holding it without sharing) is never skipped in silence: it is
// told once with its cause and kept as its entry's last error, and once a
// scan finds its set gone the entry is held for a person.
TEST_F(Flush, AnUnreadableCopyIsToldAndHeldOnceItsSetIsGone) {
  const std::string key = keyOf("unreadable");
  converted(key, "A1", nativeXML("EST7", 0));
  // Passing false leaves the entry failed instead of quarantined; the hour that follows lets the
  // next flush retry it.
  r_.q->Fail(key, base::Error("uploading A1.xml: 503 Service Unavailable"), false);
  clock_->Advance(1h);
  // Unreadable puts something in place of the spool file that cannot be read, and ok() confirms it
  // was set up.
  storetest::Unreadable held(tmp_ / ("spool/" + key + ".xml"));
  ASSERT_TRUE(held.ok());
  const std::string told = "A1: the spooled document cannot be read: ";

  EXPECT_EQ(flushSpool(r_, {}), 0);
  EXPECT_EQ(flushSpool(r_, {}), 0);
  const std::string said = err_.str();
  EXPECT_NE(said.find(told), std::string::npos) << said;
  // find and rfind agree only if the message occurs once across both flushes.
  EXPECT_EQ(said.find(told), said.rfind(told)) << "told twice:\n" << said;
  auto e = r_.q->Lookup(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->State, queue::kFailed);
  EXPECT_TRUE(e->LastError.starts_with("the spooled document cannot be read: ")) << e->LastError;
  EXPECT_EQ(posts(), 0u);

  // A whole scan without the set: nothing else holds the estimate now.
  r_.lastScan = r_.now();
  err_.str("");
  EXPECT_EQ(flushSpool(r_, {}), 0);
  e = r_.q->Lookup(key);
  EXPECT_EQ(e->State, queue::kQuarantined);
  EXPECT_NE(e->LastError.find("its set is no longer in the export folder, so it is held for review"),
            std::string::npos)
      << e->LastError;
  // Output was cleared before this flush, so the cause is told again when the entry is
  // quarantined.
  EXPECT_NE(err_.str().find(told), std::string::npos) << err_.str();
}

// A stop drops what only memory held: each such document is named.
TEST_F(Flush, AStopNamesWhatOnlyMemoryHeld) {
  const std::string held = keyOf("held"), shipped = keyOf("shipped");
  converted(held, "A2", "", false);
  r_.retain(held, "A2", "<doc/>");
  converted(shipped, "A3", "", false);
  r_.retain(shipped, "A3", "<doc3/>");
  r_.q->Advance(shipped, queue::kShipped);
  // Only entries that were not shipped are named; the shipped A3 stays silent.
  r_.dropHeldInMemory();
  EXPECT_EQ(err_.str(),
            "A2: converted but held only in memory (the spool could not take it), so dropped at this stop; export it "
            "again if it is no longer in the export folder\n");
  EXPECT_TRUE(r_.q->Lookup(held)->LastError.starts_with("converted but held only in memory")); 
}

// A spool file with no queue entry gets one built from its own XML: the stem is "spooled-" plus
// the key's first eight characters, vendor "spool", and the estimate and supplement read from the
// document.
TEST_F(Flush, OrphanSpooledDocumentIsTakenUpAndDelivered) {
  const std::string key = keyOf("orphan");
  ASSERT_TRUE(r_.spool->Put(key, nativeXML("EST7", 0)));
  EXPECT_EQ(flushSpool(r_, {}), 1);
  auto e = r_.q->Lookup(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Stem, "spooled-" + key.substr(0, 8));
  EXPECT_EQ(e->Vendor, "spool");
  EXPECT_EQ(e->Supplement, 0);
  EXPECT_EQ(e->Estimate, "EST7");
  EXPECT_EQ(e->State, queue::kShipped);
  EXPECT_FALSE(r_.spool->Has(key));
}

// A spooled copy that no longer matches the digest its entry keeps is never
// sent: it is dropped, and with its set gone the entry says why it waits.
// One spooled before digests were kept has none and goes as it is.
TEST_F(Flush, ADamagedCopyIsDroppedAndItsEntrySaysWhy) {
  // The digest covers the whole document, but the file is rewritten with its first half, so they
  // no longer match; the legacy entry records no digest, so its copy is sent unchecked.
  const std::string damaged = keyOf("damaged"), legacy = keyOf("legacy");
  const std::string doc = nativeXML("EST7", 0);
  converted(damaged, "A1", doc);
  r_.q->SetSpoolDigest(damaged, base::HexEncode(crypto::Sha256Sum(doc)));
  storetest::WriteAll(tmp_ / ("spool/" + damaged + ".xml"), doc.substr(0, doc.size() / 2));
  converted(legacy, "A2", nativeXML("EST8", 0));

  EXPECT_EQ(flushSpool(r_, {}), 1);
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(stateOf(legacy), queue::kShipped);
  EXPECT_FALSE(r_.spool->Has(damaged));
  auto e = r_.q->Lookup(damaged);
  ASSERT_TRUE(e);
  // The damaged entry goes back to seen with its digest cleared, so a later scan can convert it
  // again.
  EXPECT_EQ(e->State, queue::kSeen);
  EXPECT_EQ(e->SpoolDigest, "");
  EXPECT_EQ(e->LastError,
            "the spooled document was damaged and has been dropped; it is converted again once its set is in the "
            "export folder");
  EXPECT_NE(err_.str().find("A1: the spooled document is damaged"), std::string::npos) << err_.str();
}

// EST7 is covered by a native document delivered in this flush, and EST8 by a shipped one of the
// same supplement. EST9's native document (supplement 2) is failed, and the conversion stays
// unsent. EST10's native document is an earlier supplement, so its conversion is delivered.
TEST_F(Flush, NativeDocumentOfTheEstimateSetsTheConversionAside) {
  // Named by its estimate number only (read from its own XML), supplement 1.
  const std::string byDelivery = keyOf("delivered"), byFolder = keyOf("folder"), waiting = keyOf("pending"),
                    later = keyOf("later");
  converted(byDelivery, "A1", nativeXML("EST7", 1), true, 1);
  converted(byFolder, "A2", nativeXML("EST8", 1), true, 1);
  converted(waiting, "A3", nativeXML("EST9", 1), true, 1);
  converted(later, "A4", nativeXML("EST10", 1), true, 1);
  r_.nativeDocs["EST8"] = {{1, queue::kShipped}};
  r_.nativeDocs["EST9"] = {{2, queue::kFailed}};
  r_.nativeDocs["EST10"] = {{0, queue::kShipped}};  // an earlier supplement

  // The second argument lists the native documents delivered in this pass, by estimate and
  // supplement.
  EXPECT_EQ(flushSpool(r_, {{"EST7", 1}}), 1);
  for (const std::string& k : {byDelivery, byFolder}) {
    EXPECT_EQ(stateOf(k), queue::kSuperseded);
    EXPECT_FALSE(r_.spool->Has(k));
  }
  EXPECT_NE(out_.str().find("  A1  set aside; the vendor's own document was sent instead\n"), std::string::npos)
      << out_.str();
  EXPECT_NE(out_.str().find("  A2  set aside;"), std::string::npos);
  EXPECT_EQ(stateOf(waiting), queue::kConverted);
  EXPECT_TRUE(r_.spool->Has(waiting));
  EXPECT_EQ(stateOf(later), queue::kShipped);
  EXPECT_EQ(posts(), 1u);
}

// gone is retained with no queue entry at all, yet it still leaves memory, and unspooledBytes
// falls back to 0.
TEST_F(Flush, MemoryHeldDocumentsMoveIntoTheSpoolOrLeave) {
  const std::string fresh = keyOf("fresh"), done = keyOf("quarantined"), gone = keyOf("no entry"),
                    covered = keyOf("covered"), spooledDone = keyOf("spooled quarantined");
  converted(fresh, "A1", "", false);
  converted(done, "A2", "", false);
  converted(covered, "EST7", "", false);
  converted(spooledDone, "A3", "<kept/>");
  r_.q->Fail(done, base::Error("held"), true);
  r_.q->Fail(spooledDone, base::Error("held"), true);
  r_.retain(fresh, "A1", nativeXML("A1", 0));
  r_.retain(done, "A2", "<a/>");
  r_.retain(gone, "A?", "<b/>");
  r_.retain(covered, "EST7", "<c/>");

  EXPECT_EQ(flushSpool(r_, {{"EST7", 0}}), 1);
  EXPECT_TRUE(r_.unspooled.empty());
  EXPECT_EQ(r_.unspooledBytes, 0);
  EXPECT_EQ(stateOf(fresh), queue::kShipped);  // spooled, then delivered from the spool
  EXPECT_EQ(stateOf(covered), queue::kSuperseded);
  EXPECT_EQ(stateOf(done), queue::kQuarantined);
  EXPECT_TRUE(r_.spool->Has(spooledDone));  // stays on disk until pruned
  EXPECT_EQ(posts(), 1u);
}

// With no spool, a due document is posted straight from memory and removed; the one still waiting
// after its 503 stays in memory.
TEST_F(Flush, WithoutSpoolMemoryHeldDocumentsAreDeliveredFromMemory) {
  r_.spool.reset();
  const std::string due = keyOf("due"), backoff = keyOf("backoff");
  converted(due, "A1", "", false);
  converted(backoff, "A2", "", false);
  r_.q->Fail(backoff, base::Error("503"), false);
  r_.retain(due, "A1", "<a/>");
  r_.retain(backoff, "A2", "<b/>");
  EXPECT_EQ(flushSpool(r_, {}), 1);
  EXPECT_FALSE(r_.unspooled.contains(due));
  EXPECT_TRUE(r_.unspooled.contains(backoff));
  EXPECT_EQ(stateOf(backoff), queue::kFailed);
}

// open set to true acts as a pause, and the cancelled context below acts as a stop; either makes
// the flush return 0 without touching anything.
TEST_F(Flush, PauseOrStopLeavesEverythingKept) {
  const std::string a = keyOf("a"), b = keyOf("b");
  converted(a, "A1", "<a/>");
  converted(b, "A2", "<b/>", false);
  r_.retain(b, "A2", "<b/>");
  r_.open = true;
  EXPECT_EQ(flushSpool(r_, {}), 0);

  r_.open = false;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  r_.ctx = ctx;
  EXPECT_EQ(flushSpool(r_, {}), 0);
  EXPECT_TRUE(r_.spool->Has(a));
  EXPECT_TRUE(r_.unspooled.contains(b));
  EXPECT_EQ(posts(), 0u);
}

TEST_F(Flush, SpoolIsWorkedOldestFirstAndFailuresStopAtThePause) {
  std::vector<std::string> keys;
  for (int i = 0; i < 4; i++) {
    keys.push_back(keyOf("doc " + std::to_string(i)));
    converted(keys.back(), "A" + std::to_string(i), "<d" + std::to_string(i) + "/>");
  }
  // Each document is older than the next on disk.
  for (int i = 0; i < 4; i++)
    std::filesystem::last_write_time(r_.spool->Dir() + "/" + keys[i] + ".xml",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(4 - i));
  for (int i = 0; i < 3; i++) fake_.Script("POST /v1/ingest/bms", fakebackend::Reply{.status = 503});

  // Each of the three scripted 503s fails its document; after the third the pause is open, and doc
  // 3 is not tried.
  EXPECT_EQ(flushSpool(r_, {}), 0);
  EXPECT_TRUE(r_.open.load());
  for (int i = 0; i < 3; i++) EXPECT_EQ(stateOf(keys[i]), queue::kFailed) << i;
  EXPECT_EQ(stateOf(keys[3]), queue::kConverted);
  EXPECT_EQ(posts(), 3u);
  const auto recs = fake_.Requests();
  std::vector<std::string> bodies;
  for (const auto& rec : recs)
    if (rec.method == "POST") bodies.push_back(rec.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"<d0/>", "<d1/>", "<d2/>"}));
}

// Only the quarantined copy and the shipped memory-held copy are past the cutoff and finished,
// giving 2. The unfinished and recent copies stay, and so does the memory-held orphan with no
// entry. The pruned quarantined entry also leaves the queue.
TEST_F(Flush, PruneDropsOldFinishedCopiesOnly) {
  const std::string old = keyOf("old quarantined"), recent = keyOf("recent"), open = keyOf("unfinished"),
                    heldOld = keyOf("held old"), orphan = keyOf("orphan");
  converted(old, "A1", "<a/>");
  converted(open, "A3", "<c/>");
  converted(heldOld, "A4", "", false);
  r_.retain(heldOld, "A4", "<d/>");
  r_.retain(orphan, "A5", "<e/>");
  r_.q->Fail(old, base::Error("held"), true);
  r_.q->Advance(heldOld, queue::kShipped);
  // Thirty-one days puts the earlier entries before the 30-day cutoff, while recent is created
  // after the jump.
  clock_->Advance(31 * 24h);
  converted(recent, "A2", "<b/>");
  r_.q->Advance(recent, queue::kShipped);

  EXPECT_EQ(pruneFinished(r_, r_.now().Add(-30 * 24h)), 2);
  EXPECT_FALSE(r_.spool->Has(old));
  EXPECT_TRUE(r_.spool->Has(recent));
  EXPECT_TRUE(r_.spool->Has(open));
  EXPECT_FALSE(r_.unspooled.contains(heldOld));
  EXPECT_TRUE(r_.unspooled.contains(orphan));
  EXPECT_FALSE(r_.q->Lookup(old));
}

}  // namespace
}  // namespace agent
