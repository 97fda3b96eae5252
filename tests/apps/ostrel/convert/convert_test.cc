// The convert command end to end over a realistic set: the files it
// writes, what it prints, and its refusals. Properties, not golden files.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "fakebackend/fake_backend.h"
#include "apps/ostrel/run_command.h"

#include "ems/ems_sets.h"
#include "bms/native.h"
#include "bms/writer.h"
#include "cli.h"
#include "convert.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "apps/ostrel/convert/refused_output.h"
#include "base/encoding.h"
#include "base/path.h"
#include "crypto/crypto.h"
#include "ems/scanner.h"
#include "ems/transaction.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;

using clitest::Outcome;
using clitest::run;
using base::filepath::Join;
using convtest::filesIn;

// Reads in binary mode, so the byte-for-byte comparison later sees line endings unchanged.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Elements in an indented document: every start tag that is not the
// declaration.
int countElements(const std::string& xml) {
  // Counts each '<' whose next character is not '/', '?' or '!', so closing tags, the declaration
  // and comments are skipped; "<?xml?><a><b/></a>" gives 2, the self-closing tag included.
  int n = 0;
  for (size_t i = xml.find('<'); i != std::string::npos; i = xml.find('<', i + 1))
    if (i + 1 < xml.size() && xml[i + 1] != '/' && xml[i + 1] != '?' && xml[i + 1] != '!') n++;
  return n;
}

TEST(Convert, RealisticSetGivesStableWellFormedDocuments) {
  std::string dir = emstest::freshDir("conv_src"), out1 = emstest::freshDir("conv_out1"),
              out2 = emstest::freshDir("conv_out2");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "ACC417", 12));

  // Without -html=false the command writes an .html rendering and an .xml document with one stem;
  // the checks below take files[0] as the .html and files[1] as the .xml.
  Outcome r = run({"convert", "-quiet", "0s", "-out-dir", out1, dir});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> files = filesIn(out1);
  ASSERT_EQ(files.size(), 2u);
  // Only the shape of the name is checked: the set's stem, then a group of eight digits and a
  // group of six.
  EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(ACC417-\d{8}-\d{6}\.html)"))) << files[0];
  // Dropping the five characters of ".html" and adding ".xml" checks that both files share a stem.
  EXPECT_EQ(files[1], files[0].substr(0, files[0].size() - 5) + ".xml");
  std::string xml = readAll(Join(out1, files[1]));

  std::smatch m;
  // The fifth number on the summary line is the element count, checked against countElements on
  // the written XML.
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\n    (\d+) from EMS, (\d+) constant\(s\), (\d+) generated, (\d+) with no value, (\d+) element\(s\)\n)")))
      << r.out;
  EXPECT_EQ(std::stoi(m[5]), countElements(xml));
  EXPECT_GT(std::stoi(m[1]), 50) << "a realistic set fills many fields";
  // The set name is padded to eleven columns ("ACC417" plus five spaces) before the request type.
  EXPECT_TRUE(r.out.starts_with("ACC417     VehicleDamageEstimateAddRq\n")) << r.out;
  // The XML path is printed before the HTML path, each on its own "    -> " line.
  EXPECT_NE(r.out.find("    -> " + Join(out1, files[1]) + "\n    -> " + Join(out1, files[0]) + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n1 converted\nopen the .html file in a browser and print to PDF to review it.\n"),
            std::string::npos);

  // The identifier is the content hash's derivation, recomputed here.
  auto in = bms::Identify(files[1], xml);
  ASSERT_TRUE(in.has_value()) << in.error().Message();
  // Rebuilds the transaction the command read, so its ContentHash can be hashed here; as in
  // convertSet, the first scan's result is dropped and the set is taken from the second.
  auto tx = [&] {
    ems::Scanner s = ems::NewScanner(dir);
    s.Quiet = std::chrono::seconds(0);
    (void)s.Scan();
    auto sets = s.Scan();
    return ems::Read(sets->at(0), false);
  }();
  ASSERT_TRUE(tx.has_value());
  // SHA-256 over a fixed label, a NUL and the content hash, so the RqUID depends only on the set's
  // content.
  std::string digest = crypto::Sha256Sum(std::string("ostrel/RqUID") + '\0' + tx->ContentHash);
  // Setting byte 6's high nibble to 4 and byte 8's top bits to 10 marks a version-4 UUID; the
  // first 16 bytes are then hex-encoded and split 8-4-4-4-12.
  digest[6] = static_cast<char>((digest[6] & 0x0F) | 0x40);
  digest[8] = static_cast<char>((digest[8] & 0x3F) | 0x80);
  std::string hex = base::HexEncode(digest.substr(0, 16));
  std::string uuid = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
                     "-" + hex.substr(20);
  EXPECT_NE(xml.find("<RqUID>" + uuid + "</RqUID>"), std::string::npos) << uuid;
  // The first "DamageLineInfo" sits one character after the first "<DamageLineInfo>", so the name
  // appears nowhere earlier in the text.
  EXPECT_EQ(xml.find("DamageLineInfo"), xml.find("<DamageLineInfo>") + 1);
  int lines = 0;
  for (size_t i = xml.find("<DamageLineInfo>"); i != std::string::npos; i = xml.find("<DamageLineInfo>", i + 1)) lines++;
  // The set was written with twelve lines, one element each.
  EXPECT_EQ(lines, 12);

  // A second conversion writes the same XML, byte for byte; a masked
  // rendering leaves the XML alone.
  Outcome again = run({"convert", "-quiet", "0s", "-redact", "-out-dir", out2, dir});
  ASSERT_EQ(again.code, 0) << again.err;
  std::vector<std::string> files2 = filesIn(out2);
  ASSERT_EQ(files2.size(), 2u);
  EXPECT_EQ(readAll(Join(out2, files2[1])), xml);
  std::string plain = readAll(Join(out1, files[0])), masked = readAll(Join(out2, files2[0]));
  // A name, an e-mail address and a VIN from the set appear in the plain rendering but in none of
  // the masked one.
  EXPECT_NE(plain.find("Lindqvist"), std::string::npos);
  EXPECT_EQ(masked.find("Lindqvist"), std::string::npos);
  EXPECT_EQ(masked.find("maren.l@example.com"), std::string::npos);
  EXPECT_EQ(masked.find("1HGCV1F34LA012345"), std::string::npos);
}

TEST(Convert, RefusesTheExportFolderAsOutput) {
  std::string dir = emstest::freshDir("conv_same");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "S1", 2));
  // The separator comes from the platform, so the "/./" spelling and the subfolder are built the
  // same way on each system.
  std::string sep(1, base::filepath::kSeparator);
  // The folder itself, another spelling of it, and a folder inside it.
  convtest::expectRefusedAsOutput(dir, {dir, dir + sep + "." + sep, dir + sep + "sub"});
}

TEST(Convert, SkipsUnreadySetsAndReportsFailedReads) {
  std::string dir = emstest::freshDir("conv_mixed"), out = emstest::freshDir("conv_mixed_out");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "GOOD", 3));
  emstest::writeStub(dir + "/PART.LIN");  // no envelope: never ready

  Outcome r = run({"convert", "-quiet", "0s", "-html=false", "-out-dir", out, dir});
  ASSERT_EQ(r.code, 0) << r.err;
  // An unready set prints its name padded to eleven columns and the reason in parentheses.
  EXPECT_NE(r.out.find("PART       skipped (no-envelope)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\n1 converted\n"), std::string::npos);
  // With the HTML rendering turned off, the browser hint is not printed.
  EXPECT_EQ(r.out.find("open the .html file"), std::string::npos);
  ASSERT_EQ(filesIn(out).size(), 1u);
  EXPECT_TRUE(filesIn(out)[0].ends_with(".xml"));

  // A set that fails to read is counted, and the command fails.
  Outcome forced = run({"convert", "-quiet", "0s", "-force", "-out-dir", out, dir});
  EXPECT_EQ(forced.code, 1) << forced.err;
  EXPECT_NE(forced.out.find("PART       FAILED to read: transaction PART has no envelope\n"), std::string::npos)
      << forced.out;
  EXPECT_NE(forced.out.find("\n1 converted\n1 FAILED\n"), std::string::npos) << forced.out;
  EXPECT_EQ(forced.err, "ostrel convert: 1 set(s) could not be converted\n");
}

TEST(Convert, ArgumentsAndUploadFailures) {
  std::string dir = emstest::freshDir("conv_args"), out = emstest::freshDir("conv_args_out");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "U1", 2));
  // An unknown flag exits with 2 and -h with 0.
  EXPECT_EQ(run({"convert", "-bogus", dir}).code, 2);
  EXPECT_EQ(run({"convert", "-h"}).code, 0);
  // With the directory first, "-out-dir" and out are not taken as a flag, so the command sees more
  // than one directory.
  Outcome late = run({"convert", dir, "-out-dir", out});
  EXPECT_EQ(late.err, "ostrel convert: need exactly one directory\n");
  // A plain-http upload address without -upload-insecure is refused before any scan, so out stays
  // empty.
  Outcome plain = run({"convert", "-upload-url", "http://127.0.0.1:9/x", "-out-dir", out, dir});
  EXPECT_EQ(plain.code, 1);
  EXPECT_TRUE(filesIn(out).empty()) << "a refused upload address stops the command before any work";

  // Nothing listens on the discard port: both files are still written.
  Outcome refused = run({"convert", "-quiet", "0s", "-upload-url", "http://127.0.0.1:9/x", "-upload-insecure",
                         "-out-dir", out, dir});
  // A failed upload still exits with 1, but only after both local files exist.
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(filesIn(out).size(), 2u);
  EXPECT_TRUE(refused.err.find("ostrel convert: output was written locally, but upload failed: ") !=
              std::string::npos)
      << refused.err;
}

TEST(Convert, UploadsEachOutputUnderThePrefixedName) {
  fakebackend::FakeBackend fake;
  std::string dir = emstest::freshDir("conv_up"), out = emstest::freshDir("conv_up_out");
  ASSERT_TRUE(convtest::writeRealisticSet(dir, "U2", 2));
  // The prefix "Shop 7" becomes the path segment "Shop-7", with each file's name appended under
  // it.
  Outcome r = run({"convert", "-quiet", "0s", "-upload-url", fake.BaseUrl() + "/drop", "-upload-insecure",
                   "-upload-append-name", "-upload-prefix", "Shop 7", "-out-dir", out, dir});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<std::string> local = filesIn(out), put;
  // Only PUT requests count; there must be exactly as many as local files, and each local name
  // must appear under the prefixed path.
  for (const auto& rec : fake.Requests())
    if (rec.method == "PUT") put.push_back(rec.path);
  ASSERT_EQ(put.size(), local.size()) << r.out;
  for (const auto& name : local)
    EXPECT_NE(std::find(put.begin(), put.end(), "/drop/Shop-7/" + fs::path(name).filename().string()), put.end())
        << name;
}

TEST(Convert, ShowsFiveProblemsAndCountsTheRest) {
  bms::Document doc;
  doc.Notes.push_back({"error", "/A", "bad name"});
  for (int i = 1; i <= 6; i++) doc.Notes.push_back({"warn", "/W" + std::to_string(i), "warning " + std::to_string(i)});
  doc.Notes.push_back({"info", "/I", "information"});
  std::ostringstream out;
  // Eight notes: the info note is neither shown nor counted, five of the seven others are printed,
  // and the remaining two are summed up in the last line.
  printNotes(doc, out);
  EXPECT_EQ(out.str(),
            "    error bad name  (/A)\n"
            "    warn  warning 1  (/W1)\n    warn  warning 2  (/W2)\n    warn  warning 3  (/W3)\n"
            "    warn  warning 4  (/W4)\n"
            "    ... and 2 more; see the HTML rendering for all of them\n");
  // With two notes, both are printed and no "more" line follows.
  doc.Notes = {doc.Notes[0], doc.Notes[1]};
  std::ostringstream few;
  printNotes(doc, few);
  EXPECT_EQ(few.str(), "    error bad name  (/A)\n    warn  warning 1  (/W1)\n");
}

}  // namespace
}  // namespace ostrel
