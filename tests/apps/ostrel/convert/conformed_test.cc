// A realistic estimate converted with the embedded mapping and schema order:
// what the conformance steps promise about the whole document.
#include <gtest/gtest.h>

#include "bms/schema_order.h"
#include "bms/writer.h"
#include "apps/ostrel/convert/converted.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "ems/transaction.h"

namespace bms {
namespace {

class ConformedEstimate : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    set_ = convtest::convertSet("conformed_src", [](const std::string& dir) {
            return convtest::writeRealisticSet(dir, "ACC417", 12);
          }).release();
    ASSERT_NE(set_, nullptr);
    tx_ = &set_->tx;
    doc_ = &set_->doc;
  }
  static void TearDownTestSuite() { delete set_; }

  static convtest::Converted* set_;
  static ems::Transaction* tx_;
  static Document* doc_;
};

convtest::Converted* ConformedEstimate::set_ = nullptr;
ems::Transaction* ConformedEstimate::tx_ = nullptr;
Document* ConformedEstimate::doc_ = nullptr;

// Every child declared by its parent's type and standing at or after the
// place of the one before it; reports the first offence below path.
std::string outOfOrder(const Node& e, const schemaOrder& s, const std::string& type, const std::string& path) {
  const std::vector<schemaChild>& list = s.Children(type);
  size_t last = 0;
  for (const Node& c : e.Children) {
    std::string q = path + "/" + c.Name;
    size_t at = 0;
    while (at < list.size() && list[at].Name != c.Name) at++;
    if (at == list.size()) return q + " is not declared";
    if (at < last) return q + " stands after " + list[last].Name;
    last = at;
    if (!list[at].Type.empty())
      if (std::string bad = outOfOrder(c, s, list[at].Type, q); !bad.empty()) return bad;
  }
  return "";
}

TEST_F(ConformedEstimate, ElementsComeInSchemaOrder) {
  const schemaOrder& s = embeddedSchemaOrder();
  EXPECT_EQ(outOfOrder(doc_->Root, s, s.Roots.at(doc_->Root.Name.str()), ""), "");
}

TEST_F(ConformedEstimate, EachDamageLineCarriesOneLabourBlock) {
  int lines = 0;
  for (const Node& line : doc_->Root.Children) {
    if (line.Name != "DamageLineInfo") continue;
    lines++;
    int labour = 0;
    for (const Node& c : line.Children) labour += c.Name == "LaborInfo" || c.Name == "RefinishLaborInfo";
    const Node* num = line.lastChild("LineNum");
    EXPECT_EQ(labour, 1) << "line " << (num ? num->Text : "?");
  }
  EXPECT_EQ(lines, 12);
}

TEST_F(ConformedEstimate, TotalsAreRebuiltFromTheSubtotalRecords) {
  const Node* totals = doc_->Root.lastChild("RepairTotalsInfo");
  ASSERT_NE(totals, nullptr);
  std::string got;
  for (const Node& b : totals->Children) {
    got += b.Name;
    for (const char* leaf : {"TotalType", "TotalTypeDesc", "TaxableHours", "TotalAmt"})
      if (const Node* c = b.lastChild(leaf)) got += std::string(" ") + leaf + "=" + c->Text;
    got += "\n";
  }
  // One block per STL record, whatever the mapping applied from the first;
  // then the grand totals that the TTL record fills, each a typed summary,
  // and none for the totals it leaves out.
  EXPECT_EQ(got,
            "LaborTotalsInfo TotalType=LAB TotalTypeDesc=Labor - Body TaxableHours=9.2 TotalAmt=570.4\n"
            "LaborTotalsInfo TotalType=LAR TotalTypeDesc=Labor - Refinish TaxableHours=8.4 TotalAmt=520.8\n"
            "PartsTotalsInfo TotalType=PAN TotalTypeDesc=Parts - New TotalAmt=909\n"
            "SummaryTotalsInfo TotalType=TOT TotalTypeDesc=Gross Total TotalAmt=2110.21\n"
            "SummaryTotalsInfo TotalType=TOT TotalTypeDesc=Deductible TotalAmt=500\n"
            "SummaryTotalsInfo TotalType=TOT TotalTypeDesc=Net Total TotalAmt=1610.21\n"
            "SummaryTotalsInfo TotalType=TOT TotalTypeDesc=Total Tax TotalAmt=110.01\n");
}

// The mapping and the schema order agree: the typed check leaves nothing
// out for being undeclared. Code notes on the fixture's placeholder values
// are expected and not looked at here.
TEST_F(ConformedEstimate, NothingWeWriteIsUndeclared) {
  for (const Note& n : doc_->Notes)
    EXPECT_EQ(n.Message.find("not in the embedded BMS schema order"), std::string::npos) << n.XPath << ": " << n.Message;
}

}  // namespace
}  // namespace bms
