#include "web/state.h"

#include <gtest/gtest.h>

#include "testing/fake_clock.h"

namespace web {
namespace {

// 2026-10-08T10:00:00Z
constexpr int64_t kStart = 1791453600LL * 1000000000LL;

ems::Set set(std::string stem, std::string_view state, std::string supp = "0", std::string vendor = "C") {
  ems::Set s;
  s.Stem = std::move(stem);
  s.State = std::string(state);
  s.Files = {{.Path = s.Stem + ".ENV", .Kind = "ENV"},
             {.Path = s.Stem + ".AD1", .Kind = "AD1"},
             {.Path = s.Stem + ".DBT", .Kind = std::string(ems::kMemoKind), .MemoFor = "AD1"}};
  ems::Envelope env;
  env.TransactionType = {"E"};
  env.EstimateSystem = std::move(vendor);
  env.RepairOrder = "RO-7";
  env.SupplementNo = std::move(supp);
  s.Envelope = env;
  return s;
}

ems::Transaction readOf(std::string stem, std::string hash) {
  ems::Transaction tx;
  tx.Stem = std::move(stem);
  tx.ContentHash = std::move(hash);
  tx.Files["LIN"].Records.resize(4);
  tx.Issues = {{"warn", "VEH", "V_VIN", "VIN is blank"}, {"info", "ENV", "", "just so you know"},
               {"error", "LIN", "", "no lines"}};
  return tx;
}

bms::Document doc() {
  bms::Document d;
  d.Root.Name = "VehicleDamageEstimateAddRq";
  d.Root.addChild("DocumentInfo");
  d.Mapped = 5;
  d.Notes = {{"warn", "/DocumentInfo/BMSVer", "left out"}, {"info", "/X", "fine"}};
  d.Written = base::Time::FromUnixNano(kStart).Local();
  return d;
}

// A conversion of stem as bms::Convert gives it.
bms::Converted converted(const std::string& stem, std::string xml = "<xml/>", std::string page = "<html/>") {
  bms::Document d = doc();
  std::string name = stem + "-" + d.Written.Format("20060102-150405");
  return {std::move(d), std::move(xml), std::move(page), std::move(name)};
}

class StateTest : public testing::Test {
 protected:
  base::FakeClock clock{kStart};
  std::unique_ptr<State> st = NewState("/exports", "2026.10.08", "", clock);

  TxnView view(const std::string& stem) {
    auto snap = st->Snapshot();
    if (snap.Txns)
      for (const auto& v : *snap.Txns)
        if (v.Stem == stem) return v;
    ADD_FAILURE() << "no view " << stem;
    return {};
  }
};

TEST_F(StateTest, ViewsFollowTheScans) {
  st->SetDir("/exports", true);
  st->Update({set("B", ems::kReady, "01", "Q"), set("A", ems::kIncomplete, "00", "AB")}, std::nullopt);
  auto snap = st->Snapshot();
  EXPECT_EQ(snap.Total, 2);
  EXPECT_EQ(snap.Ready, 1);
  ASSERT_TRUE(snap.Txns);
  ASSERT_EQ(snap.Txns->size(), 2u);
  EXPECT_EQ((*snap.Txns)[0].Stem, "A");  // sorted by stem
  EXPECT_EQ((*snap.Txns)[0].Pass, "original");
  EXPECT_EQ((*snap.Txns)[0].Vendor, "AB");
  EXPECT_EQ((*snap.Txns)[1].Pass, "supplement 01");
  EXPECT_EQ((*snap.Txns)[1].Vendor, "Q");
  EXPECT_EQ((*snap.Txns)[1].Type, "Estimate");
  EXPECT_EQ(snap.LastScan, "0s ago");

  // A failed scan keeps the views and shows the error until the next good one.
  clock.Advance(std::chrono::seconds(90));
  st->Update({}, base::Error("scan /exports: permission denied"));
  snap = st->Snapshot();
  EXPECT_EQ(snap.ScanError, "scan /exports: permission denied");
  EXPECT_EQ(snap.Total, 2);
  st->Update({set("A", ems::kIncomplete)}, std::nullopt);
  snap = st->Snapshot();
  EXPECT_EQ(snap.ScanError, "");
  EXPECT_EQ(snap.Total, 1);  // B vanished with the scan that no longer saw it
  EXPECT_EQ(snap.Uptime, "1m30s");

  st->SetWatching(false);
  EXPECT_EQ(st->Snapshot().LastScan, "stopped");
  st->SetDir("/other", true);
  snap = st->Snapshot();
  EXPECT_EQ(snap.Total, 0);
  EXPECT_EQ(snap.LastScan, "not yet");
}

TEST_F(StateTest, ReadFindingsHoldOnlyWhileTheStateHolds) {
  st->Update({set("A", ems::kReady)}, std::nullopt);
  st->SetRead(FindingsOf(readOf("A", "h1"), nullptr, 0));
  st->SetRead(FindingsOf(readOf("NOVIEW", "h2"), nullptr, 0));  // ignored
  TxnView v = view("A");
  EXPECT_EQ(v.Hash, "h1");
  EXPECT_EQ(v.Lines, 4);
  ASSERT_EQ(v.Findings.size(), 2u);  // never the "info" one
  EXPECT_EQ(v.Findings[0].Where, "VEH.V_VIN");
  EXPECT_EQ(v.Findings[1].Where, "LIN");
  ASSERT_TRUE(st->SetConverted("A", converted("A"), st->RedactGeneration()).has_value());

  st->Update({set("A", ems::kReady)}, std::nullopt);
  EXPECT_EQ(view("A").Hash, "h1");

  // Ready to unstable: the conversion stays, what the read found goes.
  st->Update({set("A", ems::kUnstable)}, std::nullopt);
  v = view("A");
  EXPECT_TRUE(v.Converted);
  EXPECT_EQ(v.Hash, "");
  EXPECT_EQ(v.Lines, 0);
  EXPECT_TRUE(v.Findings.empty());
}

TEST_F(StateTest, Conversions) {
  st->Update({set("A", ems::kReady)}, std::nullopt);
  st->SetRead(FindingsOf(readOf("A", "h1"), nullptr, 0));
  ASSERT_TRUE(st->SetConverted("A", converted("A"), st->RedactGeneration()).has_value());
  TxnView v = view("A");
  ASSERT_TRUE(v.Converted);
  EXPECT_EQ(v.Converted->Name, "A-" + base::Time::FromUnixNano(kStart).Local().Format("20060102-150405"));
  EXPECT_EQ(v.Converted->Warnings, 1);
  EXPECT_EQ(v.Converted->Elements, 2);
  EXPECT_EQ(v.Converted->Mapped, 5);
  EXPECT_FALSE(v.Converted->xml);  // a snapshot carries no bodies
  ASSERT_EQ(v.Findings.size(), 3u);
  EXPECT_EQ(v.Findings[2].Where, "/DocumentInfo/BMSVer");

  auto xml = st->Download("A", "xml");
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml->body, "<xml/>");
  EXPECT_EQ(xml->fileName, v.Converted->Name + ".xml");
  EXPECT_EQ(xml->contentType, "application/xml");
  auto html = st->Download("A", "html");
  ASSERT_TRUE(html);
  EXPECT_EQ(html->contentType, "text/html; charset=utf-8");
  EXPECT_FALSE(st->Download("A", "XML"));
  EXPECT_FALSE(st->Download("A", "pdf"));
  EXPECT_FALSE(st->Download("B", "xml"));

  // A masking switch during a conversion: the result is not kept.
  uint64_t gen = st->RedactGeneration();
  st->DropConverted();
  auto late = st->SetConverted("A", converted("A"), gen);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().Message().starts_with("the privacy setting changed while this estimate"));
  v = view("A");
  EXPECT_FALSE(v.Converted);
  EXPECT_TRUE(v.Findings.empty());
  EXPECT_FALSE(st->Download("A", "html"));

  auto gone = st->SetConverted("Z", converted("Z", "", ""), st->RedactGeneration());
  ASSERT_FALSE(gone.has_value());
  EXPECT_TRUE(gone.error().Message().starts_with("this estimate is no longer in the export folder"));
}

TEST_F(StateTest, SnapshotJSON) {
  base::JsonWriter empty;
  empty.Value(st->Snapshot());
  EXPECT_EQ(empty.str(),
            R"({"dir":"/exports","watching":false,"version":"2026.10.08","uptime":"0s","lastScan":"stopped",)"
            R"("redacted":false,"total":0,"ready":0,"txns":null,"delivered":0,"deliveredToday":0,"pending":0,)"
            R"("held":0})");

  st->SetDir("/exports", true);
  st->SetNote("repaired C:Exports");
  st->SetRedacted(true);
  ems::Set s = set("A", ems::kReady);
  s.Reasons = {};
  st->Update({s}, std::nullopt);
  st->SetRead(FindingsOf(readOf("A", "h1"), nullptr, 0));
  ASSERT_TRUE(st->SetConverted("A", converted("A"), st->RedactGeneration()).has_value());
  base::JsonWriter w;
  w.Value(st->Snapshot());
  const std::string name = "A-" + base::Time::FromUnixNano(kStart).Local().Format("20060102-150405");
  const std::string at = base::Time::FromUnixNano(kStart).Local().FormatRFC3339Nano();
  EXPECT_EQ(w.str(),
            R"({"dir":"/exports","watching":true,"note":"repaired C:Exports","version":"2026.10.08","uptime":"0s",)"
            R"("lastScan":"0s ago","redacted":true,"total":1,"ready":1,"txns":[{"stem":"A","state":"ready",)"
            R"("ready":true,"type":"Estimate","vendor":"CCC","pass":"original","repairOrder":"RO-7","files":3,)"
            R"("tables":2,"lines":4,"findings":[{"severity":"warn","where":"VEH.V_VIN","message":"VIN is blank"},)"
            R"({"severity":"error","where":"LIN","message":"no lines"},)"
            R"({"severity":"warn","where":"/DocumentInfo/BMSVer","message":"left out"}],"hash":"h1",)"
            R"("converted":{"name":")" +
                name + R"(","mapped":5,"constant":0,"generated":0,"skipped":0,"elements":2,"warnings":1,"at":")" + at +
                R"("},"updated":")" + at +
                R"("}],"delivered":0,"deliveredToday":0,"pending":0,"held":0})");
}

TEST_F(StateTest, TablesAreCountedAgainstTheTablesTheSetShouldHave) {
  // Memo files ride with their tables and an extra kind is no part of the
  // count: a complete set never shows more tables than it should have.
  ems::Set s = set("A", ems::kReady);
  s.Files.push_back({.Path = "A.PFH", .Kind = "PFH"});
  s.Extra = {"PFH"};
  s.Missing = {"TTL"};
  st->Update({s}, std::nullopt);
  const web::Snapshot snap = st->Snapshot();  // held: the row is read from it
  const auto& v = snap.Txns->front();
  EXPECT_EQ(v.Files, 4);
  EXPECT_EQ(v.Tables, 2);
  EXPECT_EQ(v.Missing, std::vector<std::string>{"TTL"});
}

TEST(VendorLabel, Codes) {
  EXPECT_EQ(vendorLabel("A"), "Audatex");
  EXPECT_EQ(vendorLabel("M"), "Mitchell");
  EXPECT_EQ(vendorLabel("Z"), "Ensera");
  EXPECT_EQ(vendorLabel("Q"), "Q");
  EXPECT_EQ(vendorLabel("CC"), "CC");
  EXPECT_EQ(vendorLabel(""), "");
}

}  // namespace
}  // namespace web
