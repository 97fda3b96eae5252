#include "ems/redactor.h"

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "crypto/crypto.h"

namespace ems {
namespace {

std::unique_ptr<Redactor> make(bool on) {
  auto r = NewRedactor(on);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

TEST(Redactor, MaskedForms) {
  auto r = make(true);
  EXPECT_EQ(r->String("INS_MEMO", "call after 5pm"), "<memo redacted, 14 chars>");
  // A memo field by its declared type, whatever its name.
  EXPECT_EQ(r->String("RO_AUTH", "signed by owner"), "<memo redacted, 15 chars>");
  EXPECT_EQ(r->String("LOSS_DESC", "HIT BY JANE DOE AT 5 MAIN ST"), "<text redacted, 28 chars>");
  EXPECT_EQ(r->String("LINE_NO", "12"), "12");

  std::string vin = r->String("V_VIN", "1G1YY22G965104178");
  ASSERT_EQ(vin.size(), std::string("<vehicle:12345678 len=17>").size());
  EXPECT_TRUE(vin.starts_with("<vehicle:"));
  EXPECT_TRUE(vin.ends_with(" len=17>"));
  // Characters, not bytes: "Müller " is 7 characters in 8 bytes.
  EXPECT_TRUE(r->String("OWNR_LN", "Müller ").ends_with(" len=7>"));
  // Blank values stay as they are.
  EXPECT_EQ(r->String("OWNR_LN", "   "), "   ");
  EXPECT_EQ(r->String("OWNR_LN", ""), "");
}

TEST(Classify, WhatNeitherNameNorDictionarySays) {
  // A column nobody declares and whose name says nothing cannot be judged.
  EXPECT_FALSE(Classify("ZZ_EXTRA").Known);
  EXPECT_EQ(Classify("ZZ_EXTRA").Mode, MaskMode::kNone);
  // A field declared later is judged by its title, whatever its name.
  EXPECT_EQ(ClassifyDeclared("Character", "Witness Last Name").Label, "name");
  EXPECT_EQ(ClassifyDeclared("Character", "Adjuster E-mail Address").Label, "email");
  EXPECT_EQ(ClassifyDeclared("Character", "Rental Agreement Remarks").Label, "text");
  EXPECT_EQ(ClassifyDeclared("Memo", "").Label, "memo");
  EXPECT_EQ(ClassifyDeclared("Numeric", "Labor Rate").Mode, MaskMode::kNone);
}

// What a text looks like, for a column whose name and declaration say
// nothing of it.
TEST(Classify, Content) {
  struct Case {
    const char* text;
    const char* label;  // "" for shown as written
  } cases[] = {
      {"Jane Roe", "text"},       {"q7 Roe", "text"},       {"ann@mail.example", "email"},
      {"5557204123", "id"},       {"555-0100", "id"},       {"(555) 555-0100", "id"},
      {"123-45-6789", "id"},      {"1234567.89", ""},       {"-1234567.89", ""},       {"555.0100", "id"},
      {"2024-05-01", ""},         {"2024-05-01T10:30:00-05:00", ""}, {"20240501", "id"},
      {"ROE", ""},                {"123456", ""},           {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyContent(c.text).Label, c.label) << c.text;
}

// A text read from a column: judged by its content where the column is a
// vendor's own with a name that says nothing, or one declared as a number,
// a date or a yes/no (which a text is not); a declared text column that
// holds no personal data is shown as written.
TEST(Redactor, ColumnsJudgedByContent) {
  auto r = make(true);
  EXPECT_EQ(r->Column("ZZ_EXTRA", "Jane Roe"), "<text redacted, 8 chars>");
  EXPECT_EQ(r->Column("PAY_AMT", "Q7 ROE"), "<text redacted, 6 chars>");
  EXPECT_EQ(r->Column("LOSS_DATE", "JANE ROE"), "<text redacted, 8 chars>");
  EXPECT_EQ(r->Column("PAY_AMT", "1234567.89"), "1234567.89");
  EXPECT_EQ(r->Column("LINE_DESC", "R&I FRONT BUMPER"), "R&I FRONT BUMPER");
  EXPECT_TRUE(r->Column("OWNR_LN", "Roe").starts_with("<name:"));
  // A number of a vendor's column is judged by its digits.
  EXPECT_TRUE(r->Value("ZZ_EXTRA", Value::OfInt(5557204123)).AsText().starts_with("<id:"));
  EXPECT_EQ(r->Value("ZZ_EXTRA", Value::OfInt(42)), Value::OfInt(42));
  EXPECT_EQ(r->Value("PAY_AMT", Value::OfInt(5557204123)), Value::OfInt(5557204123));
  r->SetEnabled(false);
  EXPECT_EQ(r->Column("ZZ_EXTRA", "Jane Roe"), "Jane Roe");
}

TEST(Redactor, TokensAreStablePerInstanceOnly) {
  auto a = make(true);
  std::string upper = a->String("OWNR_LN", "SMITH");
  EXPECT_EQ(a->String("INSD_LN", "smith ").substr(0, 15), upper.substr(0, 15));  // name:TOKEN, lengths differ
  EXPECT_EQ(a->token("SMITH"), a->token("  smith "));
  // The token is the keyed HMAC, not a plain hash anyone could recompute.
  EXPECT_NE(a->token("SMITH"), base::HexEncode(crypto::Sha256Sum("SMITH")).substr(0, 8));
  auto b = make(true);
  EXPECT_NE(a->token("SMITH"), b->token("SMITH"));
}

TEST(Redactor, SwitchKeepsTheSalt) {
  auto r = make(false);
  EXPECT_FALSE(r->Enabled());
  EXPECT_EQ(r->String("OWNR_LN", "Smith"), "Smith");
  r->SetEnabled(true);
  std::string first = r->String("OWNR_LN", "Smith");
  r->SetEnabled(false);
  r->SetEnabled(true);
  EXPECT_EQ(r->String("OWNR_LN", "Smith"), first);
}

TEST(Redactor, ValuesAndRecords) {
  auto r = make(true);
  Value num = r->Value("OWNR_PH1", Value::OfInt(5551234));
  ASSERT_TRUE(num.IsText());
  EXPECT_TRUE(num.AsText().starts_with("<phone:")) << num.AsText();
  EXPECT_TRUE(num.AsText().ends_with(" len=7>"));
  EXPECT_TRUE(r->Value("OWNR_LN", Value()).IsNone());
  EXPECT_EQ(r->Value("LINE_NO", Value::OfInt(3)), Value::OfInt(3));

  Record rec;
  rec.Index = 4;
  rec.Values = {{"INSD_FN", Value::OfText("Ann")}, {"INS_MEMO", Value::OfMemo("note")}, {"LINE_NO", Value::OfInt(1)}};
  Record masked = r->RedactRecord(rec);
  EXPECT_EQ(masked.Index, 4);
  EXPECT_EQ(masked.Values.at("INS_MEMO").AsText(), "<memo redacted, 4 chars>");
  EXPECT_EQ(masked.Values.at("LINE_NO"), Value::OfInt(1));
  EXPECT_EQ(rec.Values.at("INSD_FN").AsText(), "Ann");  // the record passed in is not changed
  r->SetEnabled(false);
  Record plain = r->RedactRecord(rec);
  EXPECT_EQ(plain.Values, rec.Values);
}

}  // namespace
}  // namespace ems

namespace ems {
namespace {

// A finding quotes its field's content; the field's own name stays.
TEST(Redactor, FindingsQuoteFieldContentMasked) {
  auto r = make(true);
  Issue memo{"warn", "AD1", "INS_MEMO",
             "memo text of record 0 cannot be read: field \"INS_MEMO\": unreadable memo pointer \"Ann Lee 42\""};
  EXPECT_EQ(IssueMessage(r.get(), memo),
            "memo text of record 0 cannot be read: field \"INS_MEMO\": unreadable memo pointer "
            "\"<memo redacted, 10 chars>\"");
  // An undeclared column's content is judged by what it looks like.
  Issue vendor{"warn", "AD1", "ZZ_X9", "field \"ZZ_X9\": unreadable memo pointer \"Jo Roe\\x00\\x00\""};
  EXPECT_EQ(IssueMessage(r.get(), vendor), "field \"ZZ_X9\": unreadable memo pointer \"<text redacted, 8 chars>\"");
  // A memo column's pointer is memo content, whatever the column and its
  // bytes.
  Issue vendorMemo{"warn", "AD1", "ZZ_X9", "field \"ZZ_X9\": unreadable memo pointer \"SMITH\"", true};
  EXPECT_EQ(IssueMessage(r.get(), vendorMemo), "field \"ZZ_X9\": unreadable memo pointer \"<memo redacted, 5 chars>\"");
  Issue supplement{"warn", "ENV", "SUPP_NO", "unparsable value \"1A\""};
  EXPECT_EQ(IssueMessage(r.get(), supplement), supplement.Message);
  r->SetEnabled(false);
  EXPECT_EQ(IssueMessage(r.get(), memo), memo.Message);
  EXPECT_EQ(IssueMessage(nullptr, memo), memo.Message);
}

}  // namespace
}  // namespace ems
