#include <gtest/gtest.h>

#include <filesystem>

#include "agent/runner_fixture.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "base/encoding.h"
#include "crypto/crypto.h"
#include "ems/transaction.h"
#include "fakebackend/fake_backend.h"
#include "spool/spool.h"

namespace agent {
namespace {

namespace fs = std::filesystem;

// A runner whose export folder holds one ready realistic set E1.
struct HandleFixture {
  runnertest::Fixture f;
  ems::Set set;
  std::string key;

  HandleFixture() {
    f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
    f.r.outDir = f.tmp / "out";
    fs::create_directories(f.r.outDir);
    f.r.scanner.OpenCheck = false;
    EXPECT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
    (void)f.r.scanner.Scan();
    f.clock.Advance(std::chrono::seconds(3));
    auto sets = f.r.scanner.Scan();
    EXPECT_TRUE(sets && sets->size() == 1 && (*sets)[0].Ready());
    set = (*sets)[0];
    key = ems::Read(set, true)->ContentHash;
  }

  std::vector<std::string> outputs() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(f.r.outDir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void useSpool() { f.r.spool.emplace(*spool::Open(f.tmp / "spool", 0)); }
  void signIn(fakebackend::FakeBackend& fake) { f.signIn(fake.BaseUrl()); }
};

// Shipped content is not converted again, but its entry takes its identity
// from the set: one taken up from the spool after a lost journal carries
// only a placeholder name until then.
TEST(Handle, ShippedContentIsNotSentAgainButNamedAfterItsSet) {
  HandleFixture h;
  h.f.r.q->Note(h.key, "spooled-" + h.key.substr(0, 8), "spool", 0, "old");
  h.f.r.q->Advance(h.key, queue::kShipped);
  auto before = *h.f.r.q->Lookup(h.key);
  auto tx = ems::Read(h.set, true);
  EXPECT_FALSE(h.f.r.handle(h.set));
  EXPECT_TRUE(h.outputs().empty());
  queue::Entry after = *h.f.r.q->Lookup(h.key);
  EXPECT_EQ(after.State, queue::kShipped);
  EXPECT_EQ(after.Stem, "E1");
  EXPECT_EQ(after.Vendor, tx->Vendor);
  EXPECT_EQ(after.Supplement, static_cast<int>(tx->Supplement));
  EXPECT_EQ(after.Estimate, tx->EstimateFile);
  EXPECT_EQ(after.Vehicle, tx->Vehicle());
  EXPECT_EQ(after.FirstSeen, before.FirstSeen);
  EXPECT_EQ(after.ShippedAt, before.ShippedAt);
  EXPECT_EQ(after.AgentVer, "old");
}

TEST(Handle, ASetInBackoffIsNotedAgainButNotConverted) {
  HandleFixture h;
  h.f.r.q->Note(h.key, "OLDSTEM", "X", 0, "old");
  h.f.r.q->Fail(h.key, base::Error("boom"), false);
  EXPECT_FALSE(h.f.r.handle(h.set));
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->Stem, "E1");
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kFailed);
  EXPECT_TRUE(h.outputs().empty());
}

TEST(Handle, WithoutABackendItIsWrittenLocallyAndHtmlIsOptional) {
  HandleFixture h;
  h.f.r.html = false;
  EXPECT_TRUE(h.f.r.handle(h.set));
  EXPECT_EQ(h.outputs(), std::vector<std::string>{"E1-20260501-100003.xml"});
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kShipped);
  EXPECT_EQ(h.f.out.str(), "10:00:03  E1  2 lines  written locally\n");
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->Vendor, "M");
}

// With nowhere to send or write it, a document is held, never "written
// locally" or shipped.
TEST(Handle, WithNowhereToGoItIsHeldNotShipped) {
  HandleFixture h;
  h.useSpool();
  h.f.r.outDir.clear();
  EXPECT_FALSE(h.f.r.handle(h.set));
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kConverted);
  EXPECT_TRUE(h.f.r.spool->Has(h.key));
  EXPECT_EQ(h.f.out.str(), "10:00:03  E1  converted and held; there is no backend, upload address or output folder\n");
}

TEST(Handle, HeldForSignInIsConvertedAgainEachPassButSpooledOnce) {
  HandleFixture h;
  h.useSpool();
  h.f.r.expectDelivery = true;
  EXPECT_FALSE(h.f.r.handle(h.set));
  std::string first = *h.f.r.spool->Get(h.key);
  h.f.clock.Advance(std::chrono::seconds(15));
  EXPECT_FALSE(h.f.r.handle(h.set));
  EXPECT_EQ(h.outputs(), (std::vector<std::string>{"E1-20260501-100003.html", "E1-20260501-100003.xml",
                                                   "E1-20260501-100018.html", "E1-20260501-100018.xml"}));
  EXPECT_EQ(*h.f.r.spool->Get(h.key), first);
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kConverted);
  EXPECT_EQ(h.f.out.str(),
            "10:00:03  E1  converted and held; waiting for sign-in\n"
            "10:00:18  E1  converted and held; waiting for sign-in\n");
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The spool has no room and the backend is away (delivery paused): the
// document converted first waits in memory, later passes neither convert
// it again nor say so again, and it is that copy that goes once the
// backend is back.
TEST(Handle, WithTheSpoolFullAHeldCopyWaitsAndIsToldOnce) {
  auth::SetServerOffset(base::Duration(0));
  fakebackend::FakeBackend fake;
  fake.AddAgent("agt_1", "sekret");
  HandleFixture h;
  h.f.r.spool.emplace(*spool::Open(h.f.tmp / "spool", 8));
  h.signIn(fake);
  h.f.r.open = true;
  EXPECT_FALSE(h.f.r.handle(h.set));
  const std::vector<std::string> first = h.outputs();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(h.f.r.unspooled.contains(h.key));
  const std::string held = h.f.r.unspooled.at(h.key);
  for (int pass = 0; pass < 3; pass++) {
    h.f.clock.Advance(std::chrono::seconds(15));
    EXPECT_FALSE(h.f.r.handle(h.set));
  }
  EXPECT_EQ(h.outputs(), first) << "converted again";
  EXPECT_EQ(count(h.f.err.str(), "spool is full"), 1u) << h.f.err.str();

  h.f.r.open = false;
  EXPECT_TRUE(h.f.r.handle(h.set)) << h.f.err.str();
  EXPECT_TRUE(fake.Holds(auth::Digest(held)));
  EXPECT_FALSE(h.f.r.unspooled.contains(h.key));
  EXPECT_EQ(h.outputs(), first);
}

// Held for sign-in, the set is converted again each pass as always, but
// the full spool is told once.
TEST(Handle, HeldForSignInWithTheSpoolFullIsToldOnce) {
  HandleFixture h;
  h.f.r.spool.emplace(*spool::Open(h.f.tmp / "spool", 8));
  h.f.r.expectDelivery = true;
  for (int pass = 0; pass < 3; pass++) {
    EXPECT_FALSE(h.f.r.handle(h.set));
    h.f.clock.Advance(std::chrono::seconds(15));
  }
  EXPECT_EQ(count(h.f.err.str(), "spool is full"), 1u) << h.f.err.str();
  EXPECT_TRUE(h.f.r.unspooled.contains(h.key));
}

TEST(Handle, ASpooledCopyIsDeliveredInsteadOfConvertingAgain) {
  auth::SetServerOffset(base::Duration(0));
  fakebackend::FakeBackend fake;
  fake.AddAgent("agt_1", "sekret");
  HandleFixture h;
  h.useSpool();
  h.signIn(fake);
  ASSERT_TRUE(h.f.r.spool->Put(h.key, "<spooled/>").has_value());
  EXPECT_TRUE(h.f.r.handle(h.set)) << h.f.err.str();
  EXPECT_TRUE(h.outputs().empty());
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kShipped);
  EXPECT_TRUE(fake.Holds(auth::Digest("<spooled/>")));
  EXPECT_FALSE(h.f.r.spool->Has(h.key));
}

// A kill may come at any moment: the journal on disk must already know a
// set whose document sits in the spool, and must say "shipped" before the
// delivered document leaves the spool.
TEST(Handle, TheJournalOnDiskNeverSaysLessThanTheSpoolAndTheBackend) {
  auth::SetServerOffset(base::Duration(0));
  fakebackend::FakeBackend fake;
  fake.AddAgent("agt_1", "sekret");
  fake.Script("POST /v1/ingest/bms", {.status = 503});
  HandleFixture h;
  h.useSpool();
  h.signIn(fake);
  auto onDisk = [&]() -> std::optional<queue::Entry> {
    for (const queue::Entry& e : queue::Decode(storetest::ReadAll(h.f.r.qPath)).value_or(std::vector<queue::Entry>{}))
      if (e.Hash == h.key) return e;
    return std::nullopt;
  };
  // Spooled, and the backend refused for now: the journal file has it.
  EXPECT_FALSE(h.f.r.handle(h.set));
  EXPECT_TRUE(h.f.r.spool->Has(h.key));
  ASSERT_TRUE(onDisk()) << "spooled, but unknown to the journal on disk";
  // Delivered from the spool: shipped on disk before the copy is gone.
  h.f.clock.Advance(std::chrono::hours(2));
  EXPECT_TRUE(h.f.r.handle(h.set)) << h.f.err.str();
  EXPECT_FALSE(h.f.r.spool->Has(h.key));
  ASSERT_TRUE(onDisk());
  EXPECT_EQ(onDisk()->State, queue::kShipped);
}

// The journal keeps the digest of what it spooled: a spooled copy damaged
// on disk (cut short while its entry waited) is dropped with a warning and
// the set converted afresh, so the backend gets a whole document rather
// than the broken bytes on every later pass.
TEST(Handle, ADamagedSpooledCopyIsDroppedAndTheSetConvertedAgain) {
  auth::SetServerOffset(base::Duration(0));
  fakebackend::FakeBackend fake;
  fake.AddAgent("agt_1", "sekret");
  fake.Script("POST /v1/ingest/bms", {.status = 503});
  HandleFixture h;
  h.useSpool();
  h.signIn(fake);
  EXPECT_FALSE(h.f.r.handle(h.set));
  ASSERT_TRUE(h.f.r.spool->Has(h.key));
  const std::string whole = *h.f.r.spool->Get(h.key);
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->SpoolDigest, base::HexEncode(crypto::Sha256Sum(whole)));
  fs::resize_file(h.f.tmp / ("spool/" + h.key + ".xml"), whole.size() / 2);

  h.f.clock.Advance(std::chrono::hours(2));
  EXPECT_TRUE(h.f.r.handle(h.set)) << h.f.err.str();
  EXPECT_NE(h.f.err.str().find("E1: the spooled document is damaged (it no longer matches what was spooled); "
                               "dropped it, and the set is converted again from the export folder\n"),
            std::string::npos)
      << h.f.err.str();
  const std::string sent = fake.Requests().back().body;
  EXPECT_GT(sent.size(), whole.size() / 2);
  EXPECT_NE(sent.find("</VehicleDamageEstimateAddRq>"), std::string::npos) << sent.substr(sent.size() - 100);
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kShipped);
  EXPECT_FALSE(h.f.r.spool->Has(h.key));
}

// A copy that cannot be written is said on the error stream: the XML's
// failure fails the entry for a later try, the rendering's leaves the
// document on its way without it.
TEST(Handle, AFailedOutputCopyIsSaid) {
  {
    HandleFixture h;
    h.f.r.outDir = h.f.tmp / "missing/out";
    EXPECT_FALSE(h.f.r.handle(h.set));
    EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kFailed);
    EXPECT_EQ(h.f.out.str(), "");
    EXPECT_TRUE(h.f.err.str().starts_with("E1: output copy not written: ")) << h.f.err.str();
    EXPECT_TRUE(h.f.err.str().ends_with("; converting it again later\n")) << h.f.err.str();
  }
  {
    HandleFixture h;
    fs::create_directories(fs::path(h.f.r.outDir) / "E1-20260501-100003.html");
    EXPECT_TRUE(h.f.r.handle(h.set));
    EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, queue::kShipped);
    EXPECT_TRUE(fs::exists(fs::path(h.f.r.outDir) / "E1-20260501-100003.xml"));
    EXPECT_TRUE(h.f.err.str().starts_with("E1: rendering not written: ")) << h.f.err.str();
    EXPECT_NE(h.f.err.str().find("E1-20260501-100003.html"), std::string::npos) << h.f.err.str();
  }
}

TEST(Handle, AConversionErrorHoldsTheEntryForReview) {
  HandleFixture h;
  h.useSpool();
  h.f.r.expectDelivery = true;
  // A message name the XML cannot carry: the writer makes the document, its
  // XML fails.
  h.f.r.writer.emplace(bms::Mapping{"Bad Name", "", "", {}}, bms::Options{}, h.f.clock);
  EXPECT_FALSE(h.f.r.handle(h.set));
  auto entry = h.f.r.q->Lookup(h.key);
  EXPECT_EQ(entry->State, queue::kQuarantined);
  EXPECT_NE(entry->LastError.find("not a legal XML name"), std::string::npos) << entry->LastError;
  EXPECT_EQ(h.f.err.str().rfind("E1: convert: refusing to write an element named", 0), 0u) << h.f.err.str();
  EXPECT_NE(h.f.err.str().find(" (held for review)\n"), std::string::npos);
  EXPECT_TRUE(h.outputs().empty());
  EXPECT_FALSE(h.f.r.spool->Has(h.key));
  // Left alone by later passes until a resend clears it.
  EXPECT_FALSE(h.f.r.handle(h.set));
  EXPECT_EQ(h.f.r.q->Lookup(h.key)->Attempts, entry->Attempts);
}

TEST(Handle, UploadsThroughTheOutputUploaderWithoutABackend) {
  fakebackend::FakeBackend fake;
  struct Case {
    int status;
    std::string retryAfter;
    queue::State state;
    std::string err;
  } cases[] = {
      {200, "", queue::kShipped, ""},
      {403, "", queue::kQuarantined, "E1: rejected: uploading shop/E1-20260501-100003.xml: 403 Forbidden"},
      {503, "", queue::kFailed, "E1: upload failed (attempt 1), retrying in 30s\n"},
      {503, "120", queue::kFailed, "E1: upload failed (attempt 1), retrying in 2m0s\n"},
  };
  for (const Case& c : cases) {
    HandleFixture h;
    h.f.r.uf = {.url = fake.BaseUrl() + "/up", .appendName = true, .insecure = true, .prefix = "shop"};
    h.f.r.up = *h.f.r.uf.uploader();
    if (c.status != 200) {
      fakebackend::Reply reply{.status = c.status, .body = "no"};
      if (!c.retryAfter.empty()) reply.headers = {{"Retry-After", c.retryAfter}};
      fake.Script("PUT /up/shop/E1-20260501-100003.xml", reply);
    }
    EXPECT_EQ(h.f.r.handle(h.set), c.status == 200) << c.status;
    EXPECT_EQ(h.f.r.q->Lookup(h.key)->State, c.state) << c.status;
    EXPECT_NE(h.f.err.str().find(c.err), std::string::npos) << h.f.err.str();
    if (c.status == 200) {
      EXPECT_NE(h.f.out.str().find("10:00:03  E1  2 lines  shipped\n"), std::string::npos) << h.f.out.str();
      EXPECT_EQ(fake.Stored().count("/up/shop/E1-20260501-100003.html"), 1u);
    }
    if (!c.retryAfter.empty()) {
      EXPECT_FALSE(h.f.r.q->Ready(h.key));
      h.f.clock.Advance(std::chrono::seconds(100));
      EXPECT_FALSE(h.f.r.q->Ready(h.key));  // the reply's wait outlasts the backoff
    }
  }
}

}  // namespace
}  // namespace agent
