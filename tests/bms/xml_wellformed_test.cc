// A converted document must be well-formed XML whatever the EMS texts hold:
// an XML parser reads it back and finds the same element count.
#include <sstream>

#include <expat.h>
#include <gtest/gtest.h>

#include "testing/fake_clock.h"
#include "bms/render.h"
#include "bms/writer.h"

namespace bms {
namespace {

using V = dbf::TypedValue;

struct Parsed {
  bool ok = false;
  std::string error;
  int elements = 0;
  std::string rootNamespace;
};

Parsed parse(const std::string& xml) {
  Parsed p;
  XML_Parser parser = XML_ParserCreateNS("UTF-8", '|');
  XML_SetUserData(parser, &p);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char**) {
    auto* p = static_cast<Parsed*>(data);
    if (p->elements++ == 0) {
      std::string n = name;
      p->rootNamespace = n.substr(0, n.find('|'));
    }
  });
  p.ok = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_OK;
  if (!p.ok) p.error = XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return p;
}

// Texts holding what XML cannot carry: controls, markup characters, a byte
// that is not UTF-8.
ems::Transaction hostileTransaction() {
  ems::Transaction tx;
  tx.Stem = "ABC";
  auto add = [&](const std::string& kind, std::map<std::string, V> values) {
    ems::File& f = tx.Files[kind];
    f.Kind = kind;
    f.Records.push_back(ems::Record{static_cast<int64_t>(f.Records.size()), std::move(values)});
  };
  add("AD1", {{"OWNR_LN", V::OfText("O'Brien & <Sons>")}, {"OWNR_FN", V::OfText("end\x1A\x01 of file")}});
  add("LIN", {{"LINE_NO", V::OfInt(1)}, {"LINE_DESC", V::OfText("\"quoted\" \xFF bad byte")}});
  add("VEH", {{"V_OPTIONS", V::OfMemo("A1;Air\r\nPS\x0C")}});
  return tx;
}

TEST(XMLOutputTest, HostileTextsStillMakeAWellFormedDocument) {
  base::FakeClock clock;
  auto w = NewWriter(clock);
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  ems::Transaction tx = hostileTransaction();
  auto doc = w->Write(tx);
  ASSERT_TRUE(doc.has_value());
  std::ostringstream out;
  ASSERT_TRUE(doc->Root.WriteXML(out).has_value());
  Parsed p = parse(out.str());
  ASSERT_TRUE(p.ok) << p.error << "\n" << out.str();
  EXPECT_EQ(p.elements, doc->Root.Count());
  EXPECT_EQ(p.rootNamespace, kNamespace);
}

// Each value written with U+FFFD in place of what XML cannot carry is noted
// with its field, and the note masks the value as every note does.
TEST(XMLOutputTest, AReplacedCharacterIsNotedWithItsField) {
  base::FakeClock clock;
  auto w = NewWriter(clock);
  ASSERT_TRUE(w.has_value()) << w.error().Message();
  ems::Transaction tx = hostileTransaction();
  auto doc = w->Write(tx);
  ASSERT_TRUE(doc.has_value());
  std::string notes, masked;
  for (const Note& n : doc->Notes) {
    if (n.Message.find("U+FFFD") == std::string::npos) continue;
    notes += n.XPath.str() + " " + n.Message + "\n";
    masked += MaskNote([](std::string_view field, std::string_view) { return "<" + std::string(field) + ">"; },
                       n.Message) + "\n";
  }
  EXPECT_EQ(notes,
            "/AdminInfo/Owner/Party/PersonInfo/PersonName/FirstName FirstName \"end\\x1a\\x01 of file\" (AD1.OWNR_FN) "
            "holds 2 characters that XML cannot carry (a control character or a byte that is not UTF-8); each is "
            "written as U+FFFD\n"
            "/DamageLineInfo/LineDesc line 1: LineDesc \"\\\"quoted\\\" \\xff bad byte\" (LIN.LINE_DESC) holds a character "
            "that XML cannot carry (a control character or a byte that is not UTF-8); it is written as U+FFFD\n");
  EXPECT_EQ(masked.find("end"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("bad byte"), std::string::npos) << masked;
}

}  // namespace
}  // namespace bms
