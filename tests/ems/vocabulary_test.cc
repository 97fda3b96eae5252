// Pure rules of the EMS reader: expected kinds, masking classes, titles and
// the one-line set summary.
#include <gtest/gtest.h>

#include "ems/classify.h"
#include "ems/envelope.h"
#include "ems/set.h"
#include "ems/title.h"

namespace ems {
namespace {

// Only the type letter is set. Every other field keeps its default, so the matrix cases below see
// no include flags.
Envelope envelopeOf(std::string type) {
  Envelope e;
  e.TransactionType.Letter = std::move(type);
  return e;
}

// When HasIncludes is set, the flags alone choose the kinds. ENV always comes first, and the rest
// follow a fixed order whatever order the flags were set in.
TEST(ExpectedKinds, FlagsWinOverTheMatrix) {
  Envelope admin = envelopeOf("E");
  admin.HasIncludes = true;
  for (const char* k : {"AD1", "AD2"}) admin.Includes[k] = true;
  for (const char* k : {"VEH", "LIN", "PFH", "STL", "TTL", "VEN"}) admin.Includes[k] = false;
  // The E matrix would give thirteen kinds here, but the flags leave only the two address tables;
  // kinds flagged false are dropped.
  EXPECT_EQ(joinKinds(admin.ExpectedKinds()), "ENV AD1 AD2");

  Envelope flagged = envelopeOf("C");
  flagged.HasIncludes = true;
  for (const char* k : {"VEN", "LIN", "AD1"}) flagged.Includes[k] = true;
  // The flag order puts AD1 before LIN, unlike the E row of the matrix, which lists LIN first.
  EXPECT_EQ(joinKinds(flagged.ExpectedKinds()), "ENV AD1 LIN VEN");  // canonical order

  // With no flags, the type letter's row decides. Letters with no row, here Z and X, still expect
  // the envelope and nothing else.
  EXPECT_EQ(joinKinds(envelopeOf("E").ExpectedKinds()), "ENV LIN VEH AD1 AD2 PFH PFL PFP PFM PFT PFO STL TTL");
  EXPECT_EQ(joinKinds(envelopeOf("U").ExpectedKinds()), "ENV AD1 AD2");
  EXPECT_EQ(joinKinds(envelopeOf("P").ExpectedKinds()), "ENV LIN");
  EXPECT_EQ(joinKinds(envelopeOf("Z").ExpectedKinds()), "ENV");
  EXPECT_EQ(joinKinds(envelopeOf("X").ExpectedKinds()), "ENV");
}

// Each name takes the first rule it matches. OWNR_NAME_MEMO holds both a name part and a memo
// part, and is a memo.
TEST(Classify, FirstRuleWins) {
  struct Case {
    const char* field;
    MaskMode mode;
    const char* label;
  };
  const Case cases[] = {
      {"INS_MEMO", MaskMode::kPlaceholder, "memo"},
      {"DMG_MEMO", MaskMode::kPlaceholder, "memo"},
      {"TOP_SECRET", MaskMode::kPlaceholder, "memo"},
      {"OWNR_NAME_MEMO", MaskMode::kPlaceholder, "memo"},
      {"RO_AUTH", MaskMode::kPlaceholder, "memo"},  // a memo field by its declared type
      {" insd_fn ", MaskMode::kToken, "name"},
      {"CLMT_SFX", MaskMode::kToken, "name"},
      {"INSD_ADDR1", MaskMode::kToken, "address"},
      {"OWNR_CITY", MaskMode::kToken, "address"},
      {"INS_CT_PHX", MaskMode::kToken, "phone"},
      {"OWNR_FAX", MaskMode::kToken, "phone"},
      {"CLMT_CELL", MaskMode::kToken, "phone"},
      {"CLMT_EA", MaskMode::kToken, "email"},
      {"OWNR_EMAIL2", MaskMode::kToken, "email"},
      {"V_VIN", MaskMode::kToken, "vehicle"},
      {"PLATE_NO", MaskMode::kToken, "vehicle"},
      // A vendor's own column, by any part of its name that tells.
      {"V_VIN2", MaskMode::kToken, "vehicle"},
      {"OWNR_SSN", MaskMode::kToken, "id"},
      {"INSD_DL", MaskMode::kToken, "id"},
      {"CUST_NAME2", MaskMode::kToken, "name"},
      {"DRIVER", MaskMode::kToken, "name"},
      {"NOTES", MaskMode::kPlaceholder, "text"},
      {"ZZ_EXTRA", MaskMode::kNone, ""},
      {"CLM_NO", MaskMode::kToken, "claim"},
      {"INS_CO_ID", MaskMode::kToken, "claim"},
      {"LINE_NO", MaskMode::kNone, ""},
      // What only the dictionary's title says.
      {"LOSS_DESC", MaskMode::kPlaceholder, "text"},
      {"PAYEE_NMS", MaskMode::kToken, "name"},
      {"RF_ESTIMTR", MaskMode::kToken, "name"},
      {"MKTG_SRC", MaskMode::kToken, "name"},
      {"PAY_CHKNM", MaskMode::kToken, "claim"},
      {"EST_FILENO", MaskMode::kToken, "claim"},
      {"CLM_OFC_ID", MaskMode::kToken, "claim"},
      {"AGT_LIC_NO", MaskMode::kToken, "id"},
      {"EST_CO_ID", MaskMode::kToken, "id"},
      // Not personal: the shop's own registration, codes, lines.
      {"RF_CO_ID", MaskMode::kNone, ""},
      {"INSP_DESC", MaskMode::kNone, ""},
      {"LINE_DESC", MaskMode::kNone, ""},
      {"CAT_NO", MaskMode::kNone, ""},
  };
  // The trace names the field, so a failing case shows which name it was.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // Mode and Label are checked apart. A kNone case must also give an empty label.
    Classification got = Classify(c.field);
    EXPECT_EQ(got.Mode, c.mode);
    EXPECT_EQ(got.Label, c.label);
  }
}

// Words become capitalised and the rest lower case, except those kept upper as written. XLT and
// BMW stay upper, but LT becomes Lt. Runs of blanks collapse to one, and a trailing tab is
// dropped.
TEST(Title, MakesAndModels) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"CHEVROLET", "Chevrolet"},   {"silverado 1500 LT", "Silverado 1500 Lt"},
      {"F-150 XLT", "F-150 XLT"},   {"bmw x5", "BMW X5"},
      {"gmc  sierra\t", "GMC Sierra"}, {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Title(c.in), c.out) << c.in;
  // Two digits pivot at 50: 49 gives 2049 and 50 gives 1950. Four digits are trimmed, one digit
  // comes back unchanged, and empty stays empty.
  const std::pair<const char*, const char*> years[] = {
      {"05", "2005"}, {"98", "1998"}, {"49", "2049"}, {"50", "1950"}, {" 2005 ", "2005"}, {"5", "5"}, {"", ""}};
  for (const auto& [in, out] : years) EXPECT_EQ(modelYear(in), out) << in;
}

// The stem is padded to eleven characters and the state to thirteen. The type letter E is spelled
// out as Estimate.
TEST(SetDescribe, PadsAndTrims) {
  Set s;
  s.Stem = "12345";
  s.State = std::string(kIncomplete);
  // Without an envelope the line ends after the state, with no padding left behind.
  EXPECT_EQ(s.Describe(), "12345      incomplete");
  Envelope e = envelopeOf("E");
  e.EstimateSystem = "C";
  e.SupplementNo = "01";
  e.RepairOrder = "RO-9";
  s.Envelope = e;
  EXPECT_EQ(s.Describe(), "12345      incomplete   Estimate                   vendor=C  supp=01  ro=RO-9");
  s.Envelope->SupplementNo = "";
  s.Envelope->RepairOrder = "";
  // An empty supplement prints as a dash, while an empty repair order prints nothing after ro=.
  EXPECT_EQ(s.Describe(), "12345      incomplete   Estimate                   vendor=C  supp=-   ro=");
}

}  // namespace
}  // namespace ems
