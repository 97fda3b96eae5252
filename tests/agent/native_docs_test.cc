/*
 * Tests how the estimating system's own XML documents are found in the export folder, sent and
 * indexed. They cover the per-ID index in r_.nativeDocs, against which coverage of estimates is
 * judged, and the helpers that match IDs, supplements and states against that index. The Native
 * fixture writes documents straight into the export folder. Each test then drives passNative or
 * sendNative and checks queue states, spool contents, backend posts and the log streams.
 */
#include "agent/native_docs.h"

#include <filesystem>
#include <set>

#include "agent/agent_fixture.h"
#include "testing/fake_filesystem.h"

namespace agent {
namespace {

using agenttest::keyOf;
using agenttest::nativeXML;
using storetest::ReadAll;
using storetest::WriteAll;

class Native : public agenttest::Agent {
 protected:
  // Writes a native document into the export folder; gives its digest.
  std::string place(const std::string& file, const std::string& bytes) {
    // The file is written whole before any pass runs, so the scanner sees it complete.
    WriteAll(path(file), bytes);
    // The SHA-256 of the bytes is the queue key, so stateOf and Lookup take this value.
    return fakebackend::Sha256Hex(bytes);
  }
  std::string path(const std::string& file) { return exportDir() + "/" + file; }
};

TEST_F(Native, PassSendsEachDocumentOnceAndIndexesItByID) {
  // nativeXML with an empty ID still makes a sendable document, but it is not indexed.
  const std::string a = place("est42.xml", nativeXML("est42", 2));
  const std::string b = place("noid.XML", nativeXML("", 0, "<x/>"));
  WriteAll(exportDir() + "/notes.xml", "<notes/>");  // not in the BMS namespace

  // The return value counts documents delivered in this pass: two, because notes.xml is not read
  // as a native document.
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 2);
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(stateOf(a), queue::kShipped);
  EXPECT_EQ(stateOf(b), queue::kShipped);
  auto ea = r_.q->Lookup(a);
  EXPECT_EQ(ea->Vendor, "native");
  EXPECT_EQ(ea->Stem, "est42");
  EXPECT_EQ(ea->Supplement, 2);
  // With no ID, the entry's stem falls back to the file name, keeping its case.
  EXPECT_EQ(r_.q->Lookup(b)->Stem, "noid.XML");
  EXPECT_NE(out_.str().find("  est42  delivered ("), std::string::npos) << out_.str();
  // Once a document is shipped, its copy is gone from the spool.
  EXPECT_FALSE(r_.spool->Has(a));

  // Only documents with an ID enter the index, under the upper-cased ID.
  ASSERT_EQ(r_.nativeDocs.size(), 1u);
  // The index key is the upper-cased ID, so a lookup by "est42" here would find nothing.
  ASSERT_EQ(r_.nativeDocs["EST42"].size(), 1u);
  EXPECT_EQ(r_.nativeDocs["EST42"][0].supplement, 2);
  EXPECT_EQ(r_.nativeDocs["EST42"][0].state, queue::kShipped);

  // A shipped document is not sent again but still covers its estimate.
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(r_.nativeDocs["EST42"][0].state, queue::kShipped);
}

// A shipped document that stays as it was is not opened again, pass after
// pass, yet still covers its estimate; one written anew is read and sent.
TEST_F(Native, AShippedDocumentLeftAsItWasIsNotReadAgain) {
  platform::FakeFileSystem files;
  // The fake file system records every file opened, so the test can see which ones a pass reads.
  r_.scanner.Files = &files;
  place("est42.xml", nativeXML("est42", 2));
  ASSERT_EQ(passNative(r_, r_.scanner.List()), 1);
  for (int i = 0; i < 2; ++i) {
    (void)files.TakeOpened();
    EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
    EXPECT_EQ(files.TakeOpened(), std::vector<std::string>{});
    ASSERT_EQ(r_.nativeDocs["EST42"].size(), 1u);
    EXPECT_EQ(r_.nativeDocs["EST42"][0].supplement, 2);
  }
  EXPECT_EQ(posts(), 1u);

  // New bytes give a new digest, so the document is read and sent as new work. Its index entry is
  // replaced, with supplement 3, rather than added to.
  const std::string again = place("est42.xml", nativeXML("est42", 3));
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 1);
  EXPECT_EQ(files.TakeOpened().size(), 1u);
  EXPECT_EQ(stateOf(again), queue::kShipped);
  EXPECT_EQ(r_.nativeDocs["EST42"][0].supplement, 3);
  EXPECT_EQ(posts(), 2u);
}

TEST_F(Native, FailedDeliveryStaysPendingInTheIndex) {
  const std::string a = place("E1.xml", nativeXML("E1", 0));
  // One 503 reply is enough to fail the delivery.
  fake_.Script("POST /v1/ingest/bms", fakebackend::Reply{.status = 503});
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  EXPECT_EQ(stateOf(a), queue::kFailed);
  // A failed document stays in the spool for a later retry.
  EXPECT_TRUE(r_.spool->Has(a));
  ASSERT_EQ(r_.nativeDocs["E1"].size(), 1u);
  // Failed counts as pending, not shipped.
  EXPECT_TRUE(folderPending(r_.nativeDocs["E1"][0].state));

  // In backoff: noted again, not sent.
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  EXPECT_EQ(posts(), 1u);
}

TEST_F(Native, UnlistableFolderEmptiesTheIndex) {
  r_.nativeDocs["OLD"].push_back({0, queue::kShipped});
  // Pointing the scanner at a folder that does not exist makes listing fail. Entries from earlier
  // passes must then be dropped rather than kept.
  r_.dir = r_.scanner.Dir = exportDir() + "/gone";
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  EXPECT_TRUE(r_.nativeDocs.empty());
}

TEST_F(Native, WithoutBackendForwardedLocallyOrHeldForSignIn) {
  disconnect();
  r_.outDir = tmp_ / "out";
  ASSERT_TRUE(platform::RealFileSystem().MkdirAll(r_.outDir, 0755));
  const std::string bytes = nativeXML("E9", 1);
  auto doc = bms::Identify(exportDir() + "/e9.xml", bytes);
  ASSERT_TRUE(doc);

  // A backend is expected but nobody has signed in yet.
  r_.q->Note(doc->Digest, "E9", "native", 1, "test");
  // With a backend expected and no sign-in, the call returns false. The entry stops at converted
  // and stays spooled.
  EXPECT_FALSE(sendNative(r_, *doc));
  EXPECT_EQ(stateOf(doc->Digest), queue::kConverted);
  EXPECT_TRUE(r_.spool->Has(doc->Digest));
  EXPECT_NE(out_.str().find("  E9  converted and held; waiting for sign-in\n"), std::string::npos) << out_.str();
  // The output copy is byte-for-byte the input.
  EXPECT_EQ(ReadAll(r_.outDir + "/e9.xml"), bytes);

  // No backend at all: the document counts as forwarded.
  r_.expectDelivery = false;
  EXPECT_TRUE(sendNative(r_, *doc));
  EXPECT_EQ(stateOf(doc->Digest), queue::kShipped);
  EXPECT_TRUE(out_.str().ends_with("  E9  forwarded unchanged (VehicleDamageEstimateAddRq)\n")) << out_.str();
}

TEST_F(Native, OutputCopyFailureFailsTheEntryAndSendsNothing) {
  r_.outDir = tmp_ / "missing-out";
  const std::string a = place("E2.xml", nativeXML("E2", 0));
  // The output copy is written before any post, so its failure stops the send: posts stays 0.
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  EXPECT_EQ(stateOf(a), queue::kFailed);
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(err_.str().starts_with("E2: output copy not written: ")) << err_.str();
}

// An estimating system's own document in another encoding is sent as it
// is; one that cannot be read is said once, in the log and as an entry held
// for a person, and covers nothing.
TEST_F(Native, EveryEncodingIsReadAndARefusalIsSaidOnce) {
  auto declared = [](const std::string& encoding, const std::string& id) {
    // The Owner text carries non-ASCII bytes, so each declared encoding is really exercised.
    std::string x = nativeXML(id, 1, "<Owner>Ren\xE9 \x80</Owner>");
    // The encoding attribute is spliced into the XML declaration, just before "?>".
    return x.replace(x.find("?>"), 2, " encoding=\"" + encoding + "\"?>");
  };
  const std::string cp1252 = place("w.xml", declared("windows-1252", "W1"));
  const std::string latin1 = place("l.xml", declared("ISO-8859-1", "L1"));
  const std::string other = place("sjis.xml", declared("Shift_JIS", "S1"));
  place("big.xml", nativeXML("B1", 0));
  // The file is grown one byte past kMaxInboundBytes, so the size check refuses it before parsing.
  std::filesystem::resize_file(path("big.xml"), bms::kMaxInboundBytes + 1);

  // Only the windows-1252 and ISO-8859-1 documents go out; Shift_JIS and the oversized file are
  // quarantined.
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 2);
  EXPECT_EQ(stateOf(cp1252), queue::kShipped);
  EXPECT_EQ(stateOf(latin1), queue::kShipped);
  EXPECT_EQ(stateOf(other), queue::kQuarantined);
  EXPECT_EQ(r_.nativeDocs.count("S1"), 0u);
  // The repeat pass adds nothing to err_, so each refusal is logged exactly once.
  EXPECT_EQ(passNative(r_, r_.scanner.List()), 0);
  EXPECT_EQ(err_.str(),
            "big.xml: not read as the estimating system's own document: is 65 MiB, above the 64 MiB this agent "
            "reads; it is not read or sent (held for review)\n"
            "sjis.xml: not read as the estimating system's own document: XML syntax error on line 1: encoding "
            "\"Shift_JIS\" is not one this reader reads (UTF-8, UTF-16, ISO-8859-1, US-ASCII or windows-1252) (held "
            "for review)\n");
  std::set<std::string> held;
  for (const queue::Entry& e : r_.q->Entries())
    if (e.State == queue::kQuarantined) held.insert(e.Stem + ": " + e.LastError.substr(0, e.LastError.find(": ")));
  EXPECT_EQ(held, (std::set<std::string>{"big.xml: not read as the estimating system's own document",
                                         "sjis.xml: not read as the estimating system's own document"}));
}

TEST(NativeMatching, CoverageBySupplementIDAndState) {
  runner r;
  // EST7 has one shipped document at supplement 1. Quarantined and superseded entries are present
  // to show they count for nothing.
  r.nativeDocs["EST7"] = {{1, queue::kShipped}, {3, queue::kQuarantined}, {4, queue::kSuperseded}};
  r.nativeDocs["P9"] = {{2, queue::kFailed}};
  // The delivered index records that supplement 2 of EST7 reached the backend.
  const deliveredIndex delivered{{"EST7", 2}};
  struct Case {
    int64_t supplement;
    std::vector<std::string> ids;
    bool shipped, pending, covered;
  } cases[] = {
      {1, {"est7"}, true, false, true},         // case does not matter
      {2, {"X", "Est7"}, false, false, true},   // the folder has only supplement 1 shipped
      {3, {"EST7"}, false, false, false},       // quarantined and superseded cover nothing
      {0, {"P9"}, false, true, false},          // on its way
      {3, {"P9"}, false, false, false},         // an earlier supplement does not cover
      {0, {"", "other"}, false, false, false},  // an empty ID never matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids.back() + " supplement " + std::to_string(c.supplement));
    // folderShipped matches only at a shipped supplement at or above the one asked. Shipped 1
    // covers supplement 1, but not 2.
    EXPECT_EQ(folderHas(r, c.supplement, folderShipped, c.ids), c.shipped);
    EXPECT_EQ(folderHas(r, c.supplement, folderPending, c.ids), c.pending);
    // covers compares against the delivered index. Supplement 2 delivered covers 1 and 2, but not
    // 3.
    EXPECT_EQ(covers(delivered, c.supplement, c.ids), c.covered);
  }
  // Even an index holding an empty ID does not match an empty ID.
  EXPECT_FALSE(covers({{"", 0}}, 0, {""}));
}

TEST(NativeMatching, DeliveredIndexKeepsReopenedDeliveries) {
  auto entry = [](std::string stem, std::string vendor, queue::State st, int sup, bool wasShipped) {
    queue::Entry e;
    e.Stem = std::move(stem);
    e.Vendor = std::move(vendor);
    e.State = std::move(st);
    e.Supplement = sup;
    // Setting ShippedAt marks an entry as delivered once, whatever its state is now.
    if (wasShipped) e.ShippedAt = base::Time::FromUnixNano(1);
    return e;
  };
  auto idx = deliveredNative({
      entry("Est1", "native", queue::kShipped, 1, true),
      entry("EST1", "native", queue::kSeen, 3, true),   // reopened by a resend
      entry("est1", "native", queue::kFailed, 5, false),
      entry("E2", "CCC", queue::kShipped, 4, true),     // a conversion, not the vendor's own
      entry("E3", "native", queue::kQuarantined, 0, false),
  });
  // The reopened EST1 entry counts through its ShippedAt, giving 3. The failed supplement 5 never
  // shipped, so it is left out. CCC conversions and quarantined entries are left out too, and the
  // key is upper-cased.
  EXPECT_EQ(idx, (deliveredIndex{{"EST1", 3}}));
}

TEST(NativeMatching, SetSupplementAndIDs) {
  auto set = [](std::string stem, std::optional<std::string> supp, std::string file = "") {
    ems::Set s;
    s.Stem = std::move(stem);
    if (supp) {
      s.Envelope.emplace();
      s.Envelope->SupplementNo = *supp;
      s.Envelope->EstimateFile = std::move(file);
    }
    return s;
  };
  struct Case {
    std::optional<std::string> text;
    int64_t want;
  } supplements[] = {{"2", 2}, {" 3 ", 3}, {"-1", 0}, {"", 0}, {"S1", 0}, {std::nullopt, 0}};
  for (const Case& c : supplements) EXPECT_EQ(setSupplement(set("A", c.text)), c.want) << c.text.value_or("none");

  EXPECT_EQ(setIDs(set("ACC1", std::nullopt)), (std::vector<std::string>{"ACC1"}));
  // An EstimateFile equal to the stem apart from case is not added a second time.
  EXPECT_EQ(setIDs(set("ACC1", "0", "acc1")), (std::vector<std::string>{"ACC1"}));
  EXPECT_EQ(setIDs(set("ACC1", "0", "EST-77")), (std::vector<std::string>{"ACC1", "EST-77"}));
}

TEST_F(Native, EstimateOfReadsTheDocumentOnlyWhenNeeded) {
  const std::string key = keyOf("k");
  r_.q->Note(key, "A1", "C", 0, "test");
  int reads = 0;
  auto bytes = [&] {
    ++reads;
    return nativeXML("EST5", 0);
  };
  // The first call reads the bytes, parses the ID and stores it in the entry's Estimate.
  EXPECT_EQ(estimateOf(r_, key, bytes, *r_.q->Lookup(key)), "EST5");
  EXPECT_EQ(r_.q->Lookup(key)->Estimate, "EST5");
  // The second call uses the stored Estimate, so reads stays at 1.
  EXPECT_EQ(estimateOf(r_, key, bytes, *r_.q->Lookup(key)), "EST5");
  EXPECT_EQ(reads, 1);

  queue::Entry native;
  native.Vendor = "native";
  // A native entry gives "" without reading the document.
  EXPECT_EQ(estimateOf(r_, key, bytes, native), "");
  queue::Entry broken;
  broken.Stem = "B";
  // Bytes that cannot be identified give "" rather than an error.
  EXPECT_EQ(estimateOf(r_, key, [] { return std::string("<<"); }, broken), "");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace agent
