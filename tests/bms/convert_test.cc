/*
 * Tests Convert, which runs a Writer over an EMS transaction and returns the document, its XML
 * text, an optional masked page and a name made from the given id and the clock's local time. The
 * fixture pins the zone to EST5 and uses a fake clock, so the name is fixed; TearDown puts the
 * zone back to UTC.
 */
#include "bms/convert.h"

#include <sstream>

#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "platform/local_zone.h"

namespace bms {
namespace {

// Builds a rule that writes a constant. Field is the last path segment, so "/X/Owner/Name" gives
// "Name", and the value is wrapped in double quotes without escaping.
Rule constantRow(std::string num, std::string path, std::string value) {
  Rule r;
  r.Num = std::move(num);
  r.XPath = std::move(path);
  r.Field = r.Segments().back();
  r.Constant = "\"" + value + "\"";
  return r;
}

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // EST5 is UTC-5 with no daylight saving, so 22:13:20Z reads as 17:13:20.
    platform::SetLocalZoneForTest("EST5");
    tx_.Stem = "ABC";
    tx_.Type.Letter = "E";
  }
  void TearDown() override { platform::SetLocalZoneForTest("UTC"); }

  Writer writer(std::vector<Rule> rules) { return Writer(Mapping{"X", "", "", std::move(rules)}, {}, clock_); }

  // 2023-11-14T22:13:20Z, 17:13:20 in the test's zone.
  base::FakeClock clock_{1'700'000'000'000'000'000};
  ems::Transaction tx_;
};

TEST_F(ConvertTest, GivesTheXmlThePageAndTheLocalTimeName) {
  Writer w = writer({constantRow("1", "/X/Owner/Name", "Ann")});
  MaskFunc mask = [](std::string_view, std::string_view) { return std::string("MASKED"); };
  // true asks for the page, and the mask replaces every value on it, so "Ann" stays out of the
  // page but not the XML.
  auto c = Convert(w, tx_, "E1", true, mask);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->name, "E1-20231114-171320");
  EXPECT_EQ(c->doc.Source, &tx_);
  EXPECT_NE(c->xml.find("<Name>Ann</Name>"), std::string::npos) << c->xml;
  // Exactly what the root writes: the text is sized before it is written.
  std::ostringstream direct;
  ASSERT_TRUE(c->doc.Root.WriteXML(direct));
  EXPECT_EQ(c->xml, direct.str());
  EXPECT_NE(c->page.find("MASKED"), std::string::npos);
  EXPECT_EQ(c->page.find("Ann"), std::string::npos);

  auto bare = Convert(w, tx_, "E1", false);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->xml, c->xml);
  EXPECT_TRUE(bare->page.empty());
}

TEST_F(ConvertTest, AnXmlErrorIsTheConversionsError) {
  // The writer takes the mapping's message as the root's name unchecked;
  // only writing the XML refuses it.
  Writer w(Mapping{"Bad Name", "", "", {constantRow("1", "/Bad Name/Owner", "v")}}, {}, clock_);
  auto c = Convert(w, tx_, "E1", true);
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Message().find("not a legal XML name"), std::string::npos) << c.error().Message();
}

}  // namespace
}  // namespace bms
