#include "agent/newest_export.h"

#include "agent/agent_fixture.h"
#include "agent/gate.h"
#include "agent/native_docs.h"
#include "agent/spool_flush.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "bms/native.h"
#include "bms/writer.h"

namespace agent {
namespace {

using agenttest::keyOf;
using agenttest::nativeXML;
using namespace std::chrono_literals;

class Newest : public agenttest::Agent {
 protected:
  void SetUp() override {
    Agent::SetUp();
    r_.work = &work_;
    r_.writer.emplace(*bms::NewWriterWithOptions({}, *clock_));
    r_.scanner.OpenCheck = false;
  }
  // Passes, 3 seconds apart (past the quiet period), until done holds.
  void passUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5 && !done(); ++i) {
      clock_->Advance(3s);
      r_.pass();
    }
    ASSERT_TRUE(done()) << out_.str() << err_.str();
  }
  // The supplement of the document the backend accepted last.
  int lastAcceptedSupplement() const {
    std::string body;
    for (const auto& req : fake_.Requests())
      if (req.method == "POST" && req.path == "/v1/ingest/bms" && req.verdict.empty()) body = req.body;
    auto doc = bms::Identify("last.xml", body);
    return doc ? static_cast<int>(doc->Supplement) : -1;
  }
  std::vector<queue::Entry> entriesOf(const std::string& stem) const { return r_.q->OfEstimate({stem}); }

  gate work_;
};

// Supplement 1 fails and waits in the spool; the estimating system then
// replaces the set by supplement 2, which goes out. Supplement 1's retry
// must not follow it: the backend keeps supplement 2.
TEST_F(Newest, AnOlderSupplementThatFailedFirstIsRetiredOnceTheNewerIsSent) {
  fake_.Script("POST /v1/ingest/bms", fakebackend::Reply{.status = 500});
  ASSERT_TRUE(convtest::writeRealisticSet(exportDir(), "E1", 3, 1));
  passUntil([&] { return posts() == 1; });
  ASSERT_EQ(entriesOf("E1").size(), 1u);
  const std::string older = entriesOf("E1")[0].Hash;
  ASSERT_EQ(stateOf(older), queue::kFailed);
  ASSERT_TRUE(r_.spool->Has(older));

  ASSERT_TRUE(convtest::writeRealisticSet(exportDir(), "E1", 3, 2));
  passUntil([&] { return posts() == 2; });
  EXPECT_EQ(lastAcceptedSupplement(), 2);
  // Retired as the newer one was spooled, before its delivery.
  EXPECT_EQ(stateOf(older), queue::kSuperseded);
  EXPECT_FALSE(r_.spool->Has(older));
  EXPECT_NE(out_.str().find("  E1  set aside; a newer export of this estimate replaces it\n"), std::string::npos)
      << out_.str();

  clock_->Advance(1h);  // well past the older one's backoff
  r_.pass();
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(lastAcceptedSupplement(), 2);
  EXPECT_EQ(r_.spool->Size().count, 0);
}

// What waited from before the rule (or from a run that stopped between the
// two) is checked as it is about to go: a document whose newer export the
// backend holds, or which waits safe in the spool, is retired unsent, from
// memory and from the spool alike.
TEST_F(Newest, AWaitingDocumentWhoseNewerExportIsSafeIsNeverSent) {
  const std::string shippedNewer = keyOf("A supplement 2"), heldOlder = keyOf("A supplement 1");
  converted(heldOlder, "A1", nativeXML("A1", 1), false, 1);
  r_.retain(heldOlder, "A1", nativeXML("A1", 1));
  clock_->Advance(1s);
  converted(shippedNewer, "A1", nativeXML("A1", 2), false, 2);
  r_.q->Advance(shippedNewer, queue::kShipped);

  const std::string spooledNewer = keyOf("B again"), spooledOlder = keyOf("B first");
  converted(spooledOlder, "B1", nativeXML("B1", 0));
  clock_->Advance(1s);
  converted(spooledNewer, "B1", nativeXML("B1", 0, "<changed/>"));
  r_.q->Fail(spooledNewer, base::Error("503"), false);  // still waiting, in its backoff

  EXPECT_EQ(flushSpool(r_, {}), 0);
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(stateOf(heldOlder), queue::kSuperseded);
  EXPECT_FALSE(r_.unspooled.contains(heldOlder));
  EXPECT_EQ(stateOf(spooledOlder), queue::kSuperseded);
  EXPECT_FALSE(r_.spool->Has(spooledOlder));
  EXPECT_TRUE(r_.spool->Has(spooledNewer));
}

// The estimating system's own documents follow the same rule, among
// themselves and against conversions.
TEST_F(Newest, NativeDocumentsOfAnOlderSupplementAreRetiredToo) {
  fake_.Script("POST /v1/ingest/bms", fakebackend::Reply{.status = 500});
  storetest::WriteAll(exportDir() + "/N1-1.xml", nativeXML("N1", 1));
  const std::string older = fakebackend::Sha256Hex(nativeXML("N1", 1));
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  ASSERT_EQ(stateOf(older), queue::kFailed);

  clock_->Advance(1s);
  storetest::WriteAll(exportDir() + "/N1-2.xml", nativeXML("N1", 2));
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 1);
  EXPECT_EQ(stateOf(older), queue::kSuperseded);
  clock_->Advance(1h);
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  EXPECT_EQ(posts(), 2u);

  // A conversion of a later supplement retires a waiting native document.
  fake_.Script("POST /v1/ingest/bms", fakebackend::Reply{.status = 500});
  storetest::WriteAll(exportDir() + "/N2-0.xml", nativeXML("N2", 0));
  const std::string native = fakebackend::Sha256Hex(nativeXML("N2", 0));
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  ASSERT_EQ(stateOf(native), queue::kFailed);
  const std::string conversion = keyOf("N2 supplement 1");
  clock_->Advance(1s);
  converted(conversion, "N2", "", false, 1);
  r_.spoolPut(conversion, "N2", nativeXML("N2", 1));
  EXPECT_EQ(stateOf(native), queue::kSuperseded);
  EXPECT_FALSE(r_.spool->Has(native));
}

TEST(Replaces, TheNewerExportOfOneEstimate) {
  const base::Time t0 = base::Time::FromUnix(1777629600, 0), t1 = t0.Add(1s);
  auto entry = [](const std::string& key, const std::string& stem, int supplement, base::Time seen,
                  const std::string& vendor = "C", const std::string& estimate = "") {
    return queue::Entry{.Hash = key, .Stem = stem, .FirstSeen = seen, .Estimate = estimate, .Vendor = vendor,
                        .Supplement = supplement};
  };
  struct Case {
    const char* what;
    queue::Entry later, older;
    bool replaces;
  } cases[] = {
      {"a later supplement", entry("b", "E1", 2, t0), entry("a", "E1", 1, t1), true},
      {"the same supplement seen later", entry("b", "E1", 1, t1), entry("a", "E1", 1, t0), true},
      {"the same supplement seen earlier", entry("b", "E1", 1, t0), entry("a", "E1", 1, t1), false},
      {"a lower supplement seen later", entry("b", "E1", 1, t1), entry("a", "E1", 2, t0), false},
      {"one document with itself", entry("a", "E1", 1, t1), entry("a", "E1", 1, t0), false},
      {"another estimate", entry("b", "E2", 2, t1), entry("a", "E1", 1, t0), false},
      {"the stem in other case", entry("b", "e1", 2, t1), entry("a", "E1", 1, t0), true},
      {"by the estimate number", entry("b", "E1S2", 2, t1, "C", "est-9"), entry("a", "E1", 1, t0, "C", "EST-9"), true},
      {"a native one at the same supplement, seen earlier", entry("b", "E1", 1, t0, "native"), entry("a", "E1", 1, t1),
       true},
      {"a conversion at the native one's supplement, seen later", entry("b", "E1", 1, t1),
       entry("a", "E1", 1, t0, "native"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(replaces(c.later, c.older), c.replaces) << c.what;
}

}  // namespace
}  // namespace agent
