/*
 * Tests Identify, which reads a file's bytes as a BMS document and returns its message name,
 * document ID, version, supplement number, SHA-256 digest, path and the bytes themselves, and
 * ScanInbound, which runs that reading over the XML files directly inside one folder. A failure
 * from Identify carries a message that starts with the file's base name, and can be matched
 * against ErrNotBMS or ErrIncomplete; the cases fix which inputs fall into which kind. ScanInbound
 * takes optional lists for files that changed while being read and for refusals, and a filesystem
 * a test can replace to act in the middle of a read.
 */
#include "bms/native.h"

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../storetest/mod_time.h"
#include "../storetest/temp_dir.h"
#include "testing/fake_filesystem.h"

namespace bms {
namespace {

// Opening tag of the root that every document here uses: the estimate request in the default BMS
// namespace, which Identify requires of the root element.
const std::string kRoot = "<VehicleDamageEstimateAddRq xmlns=\"http://www.cieca.com/BMS\">";
const std::string kEnd = "</VehicleDamageEstimateAddRq>";

// Wraps a body in an XML declaration and the root, so each case writes only the elements it tests;
// doc("") is the smallest document that is accepted.
std::string doc(const std::string& body) { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + kRoot + body + kEnd; }

// The cases show that the ID is trimmed (" ABC123 " reads as "ABC123"), that a supplement element
// outranks a supplement version number (SupplementNo 1 wins over DocumentVerNum 2 with code sv),
// that the code SV matches in either case, and that a supplement text that is not a number, like
// x5, is passed over for the next readable one.
TEST(IdentifyTest, ReadsMatchingFields) {
  struct Case {
    std::string body;
    std::string id, version;
    int64_t supplement;
  } cases[] = {
      // A supplement told only by version code and number.
      {"<DocumentInfo><BMSVer>6.9.0</BMSVer><DocumentID> ABC123 </DocumentID>"
       "<DocumentVer><DocumentVerCode>SV</DocumentVerCode><DocumentVerNum>2</DocumentVerNum></DocumentVer>"
       "</DocumentInfo>",
       "ABC123", "6.9.0", 2},
      {"<DocumentInfo><DocumentID>ABC123</DocumentID>"
       "<DocumentVer><DocumentVerCode>sv</DocumentVerCode><DocumentVerNum>2</DocumentVerNum></DocumentVer>"
       "</DocumentInfo><SupplementNo>1</SupplementNo>",
       "ABC123", "", 1},
      // An estimate version number is no supplement.
      {"<DocumentVer><DocumentVerCode>EM</DocumentVerCode><DocumentVerNum>3</DocumentVerNum></DocumentVer>", "", "",
       0},
      // The first version wins, the last document id and readable supplement.
      {"<BMSVer>6.9.0</BMSVer><X><BMSVersion>7.0</BMSVersion></X><DocumentID>A</DocumentID>"
       "<DocumentID>B</DocumentID><SupplementSeqNo>4</SupplementSeqNo><SupplementNumber>x5</SupplementNumber>",
       "B", "6.9.0", 4},
      // Elements of any namespace count by local name; text after a child
      // closes belongs to no element.
      {"<o:DocumentID xmlns:o=\"urn:other\">Q&amp;1</o:DocumentID><SupplementNo><i/>7</SupplementNo>", "Q&1", "",
       0},
      {"<DocumentID><![CDATA[C<D]]></DocumentID>", "C<D", "", 0},
  };
  // Bytes is compared with the input itself, so any rewriting of the document by Identify would
  // fail here.
  for (const auto& c : cases) {
    auto in = Identify("/x/EST.xml", doc(c.body));
    // On failure the body and the error text are printed, which shows the case that broke.
    ASSERT_TRUE(in.has_value()) << c.body << ": " << in.error().Message();
    EXPECT_EQ(in->Message, "VehicleDamageEstimateAddRq");
    EXPECT_EQ(in->DocumentID, c.id) << c.body;
    EXPECT_EQ(in->Version, c.version) << c.body;
    EXPECT_EQ(in->Supplement, c.supplement) << c.body;
    EXPECT_EQ(in->Path, "/x/EST.xml");
    EXPECT_EQ(in->Bytes, doc(c.body));
  }
}

// Equal bytes under different names give equal digests and one added blank changes it, so the
// digest depends on the content and not on the path.
TEST(IdentifyTest, DigestFollowsTheBytes) {
  auto a = Identify("a.xml", doc(""));
  auto b = Identify("b.xml", doc(""));
  auto c = Identify("c.xml", doc(" "));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->Digest, b->Digest);
  EXPECT_NE(a->Digest, c->Digest);
  // SHA-256 of the bytes, written in lower case.
  auto empty = Identify("e.xml", "<VehicleDamageEstimateAddRq xmlns=\"http://www.cieca.com/BMS\"/>");
  ASSERT_TRUE(empty);
  // 64 characters is 32 bytes at two hex digits each; only the form is checked, not a particular
  // value.
  EXPECT_EQ(empty->Digest.size(), 64u);
  EXPECT_EQ(empty->Digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// Files that are not BMS documents, or that try to make the reader do more
// than read the bytes it was given.
TEST(IdentifyTest, RefusesForeignAndHostileFiles) {
  // Three levels of internal entities, each naming eight of the level below, so &c; would expand
  // to 8 × 8 × 10 = 640 letters; the case expects the declarations themselves to be refused.
  const std::string bomb =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>" +
      kRoot + "<DocumentID>&c;</DocumentID>" + kEnd;
  // notBMS and incomplete say which of ErrNotBMS and ErrIncomplete the error must match; a case
  // with both false is an ordinary syntax error, such as a mismatched tag.
  struct Case {
    const char* what;
    std::string bytes;
    std::string want;  // the whole message
    bool notBMS, incomplete;
  } cases[] = {
      {"no namespace", "<VehicleDamageEstimateAddRq/>",
       "F.xml: root \"VehicleDamageEstimateAddRq\" is in namespace \"\", not http://www.cieca.com/BMS: not a BMS "
       "document",
       true, false},
      {"other namespace", "<b:Rq xmlns:b=\"http://www.cieca.com/BMS/\"><DocumentID>1</DocumentID></b:Rq>",
       "F.xml: root \"Rq\" is in namespace \"http://www.cieca.com/BMS/\", not http://www.cieca.com/BMS: not a BMS "
       "document",
       true, false},
      {"empty", "", "F.xml: no root element: not a BMS document", true, false},
      {"prologue only", "<?xml version=\"1.0\"?>\n<!-- nothing -->\n", "F.xml: no root element: not a BMS document",
       true, false},
      {"cut after the root tag", "<?xml version=\"1.0\"?>" + kRoot, "F.xml: document is incomplete", false, true},
      {"cut inside a tag", kRoot + "<DocumentID>1</Docu", "F.xml: document is incomplete", false, true},
      {"cut inside the root tag", "<VehicleDamageEstimateAddRq xmlns=\"http://www.ci", "F.xml: document is incomplete",
       false, true},
      {"mismatched tags", kRoot + "<A></B>" + kEnd, "F.xml: XML syntax error on line 1: mismatched tag", false, false},
      {"entity expansion", bomb, "F.xml: XML syntax error on line 1: entity declarations are not allowed", false,
       false},
      {"external DTD",
       "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://example.invalid/x.dtd\">" + kRoot + kEnd,
       "F.xml: XML syntax error on line 1: external DTD is not allowed", false, false},
      {"external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + kRoot + "&x;" + kEnd,
       "F.xml: XML syntax error on line 1: entity declarations are not allowed", false, false},
      {"undeclared entity", kRoot + "&x;" + kEnd, "F.xml: XML syntax error on line 1: undefined entity", false,
       false},
      {"an encoding the reader does not read", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + kRoot + kEnd,
       "F.xml: XML syntax error on line 1: encoding \"Shift_JIS\" is not one this reader reads (UTF-8, UTF-16, "
       "ISO-8859-1, US-ASCII or windows-1252)",
       false, false},
      {"stray bytes", kRoot + "\x01" + kEnd, "", false, false},
      {"second root", kRoot + kEnd + "<x/>", "F.xml: XML syntax error on line 1: junk after document element",
       false, false},
  };
  for (const auto& c : cases) {
    // The long path shows that messages name only the file's base name, F.xml.
    auto in = Identify("/some/dir/F.xml", c.bytes);
    ASSERT_FALSE(in.has_value()) << c.what;
    // An empty want skips only the message check, as for stray bytes; the two kind flags below are
    // still checked for every case.
    if (!c.want.empty()) {
      EXPECT_EQ(in.error().Message(), c.want) << c.what;
    }
    // Each kind is checked both ways, so a syntax error must match neither kind and a document cut
    // short must not count as foreign.
    EXPECT_EQ(in.error().Is(ErrNotBMS), c.notBMS) << c.what;
    EXPECT_EQ(in.error().Is(ErrIncomplete), c.incomplete) << c.what;
  }
}

// A document in any encoding the reader reads is recognised, its texts
// read as the characters they are, and its bytes kept as they are.
TEST(IdentifyTest, EveryEncodingTheReaderReads) {
  // Builds a document declaring the given encoding, with id placed as raw bytes into DocumentID so
  // it is read in that encoding.
  auto declared = [](const std::string& encoding, const std::string& id) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>" + kRoot + "<DocumentID>" + id +
           "</DocumentID>" + kEnd;
  };
  // Each character as two bytes, low byte first or last, after the mark.
  auto utf16 = [](const std::string& text, bool little, bool mark) {
    // The mark is FF FE for little-endian and FE FF for big-endian; with mark false no mark is
    // written.
    std::string s = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    // Pads each byte with a zero byte on the chosen side, which gives proper UTF-16 only for ASCII
    // text, and that is all the UTF-16 cases use.
    for (char ch : text) s += little ? std::string{ch, '\0'} : std::string{'\0', ch};
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* id;  // as UTF-8
  } cases[] = {
      {"windows-1252", declared("windows-1252", "Ren\xE9\x80"), "Ren\xC3\xA9\xE2\x82\xAC"},
      {"cp1252 in lower case", declared("cp1252", "\x93" "A\x94"), "\xE2\x80\x9C" "A\xE2\x80\x9D"},
      {"ISO-8859-1", declared("ISO-8859-1", "Ren\xE9"), "Ren\xC3\xA9"},
      {"US-ASCII", declared("US-ASCII", "A1"), "A1"},
      {"UTF-16 declared, little-endian", utf16(declared("UTF-16", "A1"), true, true), "A1"},
      {"UTF-16 declared, big-endian", utf16(declared("UTF-16", "A1"), false, true), "A1"},
      {"UTF-16 by its mark alone", utf16(kRoot + "<DocumentID>A1</DocumentID>" + kEnd, true, true), "A1"},
  };
  // Bytes is compared with the input, so even UTF-16 documents are kept in their own encoding
  // while DocumentID comes out as UTF-8.
  for (const Case& c : cases) {
    auto in = Identify("F.xml", c.bytes);
    ASSERT_TRUE(in.has_value()) << c.what << ": " << in.error().Message();
    EXPECT_EQ(in->DocumentID, c.id) << c.what;
    EXPECT_EQ(in->Bytes, c.bytes) << c.what;
  }
}

// A UTF-8 byte order mark before the declaration, and utf-8 written in lower case, are both
// accepted.
TEST(IdentifyTest, ByteOrderMarkAndCaseOfUTF8) {
  EXPECT_TRUE(Identify("a.xml", "\xEF\xBB\xBF" + doc("")));
  EXPECT_TRUE(Identify("a.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + kRoot + kEnd));
}

// Only A.XML and b.xml are taken: a name not ending in .xml, a directory named d.xml and the file
// inside it are skipped, and the foreign e.xml and the unfinished f.xml are dropped without a
// refusal.
TEST(ScanInboundTest, OnlyXMLFilesOfTheFolderItself) {
  storetest::TempDir dir;
  auto put = [&](const std::string& name, const std::string& bytes) { std::ofstream(dir / name) << bytes; };
  put("A.XML", doc("<DocumentID>A</DocumentID>"));
  put("b.xml", doc("<DocumentID>B</DocumentID>"));
  put("c.xml.bak", doc(""));
  put("e.xml", "<NotBMS/>");
  put("f.xml", kRoot);  // still being written
  std::filesystem::create_directory(dir / "d.xml");
  put("d.xml/inner.xml", doc(""));
#ifndef _WIN32  // a link to a device, which never ends
  // A link to an endless device; the scan must still finish, and neither take it nor list it as
  // refused.
  std::filesystem::create_symlink("/dev/zero", dir / "g.xml");
#endif

  // Another XML document and one still being written are no refusals.
  std::vector<Refusal> refused;
  // nullptr for the changed list: each of the two lists may be left out.
  auto found = ScanInbound(dir.path(), nullptr, &refused);
  ASSERT_TRUE(found.has_value()) << found.error().Message();
  // The message after << is built only when the check fails, so refused[0] is read only when it
  // exists.
  EXPECT_TRUE(refused.empty()) << refused[0].Path << ": " << refused[0].Reason;
  ASSERT_EQ(found->size(), 2u);
  // A.XML is taken, so the .xml ending is matched whatever its case, and it is expected before
  // b.xml.
  EXPECT_EQ((*found)[0].Path, dir / "A.XML");
  EXPECT_EQ((*found)[0].DocumentID, "A");
  EXPECT_EQ((*found)[1].DocumentID, "B");

  // A folder that does not exist is an error that base::IsNotExist recognises, not an empty
  // result.
  auto missing = ScanInbound(dir / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::IsNotExist(missing.error())) << missing.error().Message();
}

// A document written again while it is read is not taken, whether its
// length changes or every byte count and time is kept: what was read may
// begin with one write and end with the other. The next scan reads it.
TEST(ScanInboundTest, ADocumentWrittenWhileItIsReadIsLeftForTheNextScan) {
  // The document ID in the first half of the file, the supplement in the second.
  auto estimate = [](const std::string& id, const std::string& supplement) {
    // The 200-letter pad puts the ID and the supplement far apart, so a rewrite that lands
    // mid-read falls between them.
    return doc("<DocumentID>" + id + "</DocumentID><Pad>" + std::string(200, 'x') + "</Pad><SupplementNo>" +
               supplement + "</SupplementNo>");
  };
  const std::string first = estimate("A", "1");
  struct Case {
    const char* what;
    std::string next;
    // keepTimes rewrites with the same length and restores the times, so only the content differs;
    // in the other case "BB" makes the document one byte longer.
    bool keepTimes;
  } cases[] = {
      {"another length", estimate("BB", "2"), false},
      {"every size and time kept", estimate("B", "2"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storetest::TempDir dir;
    const std::string path = dir / "A.xml";
    std::ofstream(path, std::ios::binary) << first;
    platform::FakeFileSystem files;
    bool wrote = false;
    // The fake filesystem calls this in the middle of reading the file; it rewrites the file in
    // place at that moment.
    files.MidRead([&](const std::string&) {
      // exchange returns the old value, so only the first call rewrites and later calls return at
      // once.
      if (std::exchange(wrote, true)) return;
      auto write = [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.next; };
      if (c.keepTimes) {
        EXPECT_TRUE(storetest::RewriteKeepingTimes({path}, write));
      } else {
        write();
      }
    });
    std::vector<std::string> changed;
    // Passing files sends the reads through the fake so the callback fires; changed collects the
    // path of the document that was rewritten under the read.
    auto found = ScanInbound(dir.path(), &changed, nullptr, files);
    ASSERT_TRUE(found.has_value()) << found.error().Message();
    ASSERT_TRUE(wrote);
    // (*found)[0] in the message is read only when found is not empty, since the message is built
    // only on failure.
    EXPECT_TRUE(found->empty()) << "took " << (*found)[0].Bytes;
    EXPECT_EQ(changed, std::vector<std::string>{path});

    // A second scan through the real filesystem, with nothing rewriting, takes the new content
    // whole.
    auto again = ScanInbound(dir.path());
    ASSERT_TRUE(again.has_value()) << again.error().Message();
    ASSERT_EQ(again->size(), 1u);
    EXPECT_EQ((*again)[0].Bytes, c.next);
  }
}

}  // namespace
}  // namespace bms
