// The support report and the panel bundle, fetched over HTTP and unpacked
// with an independent zip reader.
#include <future>

#include "web/live_panel.h"
#include "zip/read_zip.h"

namespace web {
namespace {

using namespace paneltest;

class Support : public PanelTest {
 protected:
  // Gives the names in central-directory order, the order the bundle wrote them; readZip still
  // inflates each content and checks its CRC.
  std::vector<std::string> entryNames(const std::string& archive) {
    std::vector<std::string> names;
    for (const auto& e : zip::testing::readZip(archive)) names.push_back(e.name);
    return names;
  }
  // Every caption the text quotes is one that the page shows.
  void expectCaptionsOfThePage(const std::string& text) {
    const std::string page = get("/")->body;
    // Quotes are taken in pairs, so an odd count fails the assertion; each caption must be the
    // whole text of an element, so a quoted "Convert all" needs ">Convert all<" in the page's
    // HTML.
    for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
      size_t close = text.find('"', open + 1);
      ASSERT_NE(close, std::string::npos) << text;
      const std::string caption = text.substr(open + 1, close - open - 1);
      EXPECT_NE(page.find(">" + caption + "<"), std::string::npos) << "the page offers no \"" << caption << "\"";
      // Resuming after the closing quote keeps that quote from opening the next caption.
      open = close;
    }
  }
  // Only the shape of the stamp is checked: fifteen characters with a dash after the eighth, so
  // digits are not verified and "abcdefgh-ijklmn" would pass.
  static bool stamped(const std::string& name, std::string_view prefix, std::string_view ext) {
    // PREFIX + YYYYMMDD-hhmmss + EXT
    if (!name.starts_with(prefix) || !name.ends_with(ext)) return false;
    std::string_view stamp(name);
    stamp = stamp.substr(prefix.size(), stamp.size() - prefix.size() - ext.size());
    return stamp.size() == 15 && stamp[8] == '-';
  }
};

// With no folder given, both endpoints refuse with 500 and the same text; the panel is then ended
// and served again on a folder holding one estimate.
TEST_F(Support, ReportDownloadOrInline) {
  serve({});
  for (const char* path : {"/report", "/bundle"}) {
    auto r = get(path);
    EXPECT_EQ(r->status, 500) << path;
    EXPECT_EQ(r->body, "no directory is being watched yet\n") << path;
  }
  end();

  const std::string dir = emstest::freshDir("report");
  emstest::writeEstimate(dir, "EST1");
  serve({.Folder = dir});
  auto r = get("/report");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  const std::string disposition = r->get_header_value("Content-Disposition");
  ASSERT_TRUE(disposition.starts_with("attachment; filename=\"")) << disposition;
  // 22 is the length of attachment; filename=" and the extra one drops the closing quote, leaving
  // only the file name.
  EXPECT_TRUE(stamped(disposition.substr(22, disposition.size() - 23), "ostrel-report-", ".txt")) << disposition;
  EXPECT_NE(r->body.find("2026.10.08"), std::string::npos);
  EXPECT_NE(r->body.find("EST1"), std::string::npos);

  // Only a non-empty inline value shows the report in place; inline= with nothing after it still
  // downloads.
  EXPECT_FALSE(get("/report?inline=1")->has_header("Content-Disposition"));
  EXPECT_TRUE(get("/report?inline=")->has_header("Content-Disposition"));
}

TEST_F(Support, BundleHoldsWhatWasConverted) {
  const std::string dir = emstest::freshDir("bundle");
  // B2 is written first, yet every bundle below lists A1 before B2.
  emstest::writeEstimate(dir, "B2");
  emstest::writeEstimate(dir, "A1");
  serve({.Folder = dir});
  tick();  // both sets settled

  auto r = get("/bundle");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/zip");
  EXPECT_TRUE(r->get_header_value("Content-Disposition").starts_with("attachment; filename=\"ostrel-bundle-"));
  auto entries = zip::testing::readZip(r->body);
  // Before any conversion the bundle holds just the report and a note saying why nothing else is
  // there.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(stamped(entries[0].name, "ostrel-report-", ".txt")) << entries[0].name;
  EXPECT_EQ(entries[1].name, "NOTHING-CONVERTED.txt");
  EXPECT_TRUE(entries[1].content.starts_with("No estimate had been converted in this panel when this bundle was made.\n"))
      << entries[1].content;
  expectCaptionsOfThePage(entries[1].content);
  // Method 8 is deflate in the zip format, so no entry may be stored uncompressed.
  for (const auto& e : entries) EXPECT_EQ(e.method, 8u) << e.name << " is deflated";

  // Masking on: renderings only.
  ASSERT_EQ(post("/api/convert-all")->status, 200);
  // The report stays first, and each estimate adds one .html rendering, so two estimates make
  // three entries.
  auto names = entryNames(get("/bundle")->body);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[1].starts_with("A1-") && names[1].ends_with(".html")) << names[1];
  EXPECT_TRUE(names[2].starts_with("B2-") && names[2].ends_with(".html")) << names[2];

  // Masking off forgets the renderings; converted again, the XML comes first.
  ASSERT_EQ(post("/api/settings", R"({"redact":false})")->status, 200);
  // Right after the switch no rendering remains, so the bundle falls back to its note.
  names = entryNames(get("/bundle")->body);
  EXPECT_EQ(names.back(), "NOTHING-CONVERTED.txt");
  ASSERT_EQ(post("/api/convert-all")->status, 200);
  names = entryNames(get("/bundle")->body);
  // The report, then for each estimate its .xml followed by its .html: 1 + 2 × 2 = 5 entries.
  ASSERT_EQ(names.size(), 5u);
  const std::string suffixes[] = {".txt", ".xml", ".html", ".xml", ".html"};
  for (size_t i = 0; i < names.size(); i++) EXPECT_TRUE(names[i].ends_with(suffixes[i])) << names[i];
  EXPECT_TRUE(names[1].starts_with("A1-") && names[3].starts_with("B2-"));
}

// The desktop window's support file: the folder the service watches now,
// not the one the window started with, its sets grouped and judged as the
// service judges them.
TEST_F(Support, TheWindowReportsOnTheServicesFolderAsItIsNow) {
  const std::string current = emstest::freshDir("current");
  emstest::writeEstimate(current, "EST1");
  // The panel starts on one folder, then the service's heartbeat names another, and the report
  // must follow the heartbeat.
  serve({.Folder = emstest::freshDir("started"), .Observer = true});
  beat({.State = "running", .Dir = current});
  // The report looks at the folder twice, the quiet period apart.
  auto settled = [&](const std::string& path) {
    auto pending = std::async(std::launch::async, [&] { return get(path); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The request runs on its own thread; the loop waits, for at most 30 real seconds, until it
    // arms a fake-clock timer for the quiet period or has already answered.
    while (clock.PendingTimers() == 0 && pending.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << path << " neither answered nor waited";
        break;
      }
    // Advancing three fake seconds lets the waiting second look run.
    clock.Advance(std::chrono::seconds(3));
    return pending.get();
  };

  auto r = settled("/report?inline=1");
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_NE(r->body.find(current), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("started"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("forming 1 transaction set(s)"), std::string::npos) << r->body;
  // With one estimate, every file joins the single set, so no line about ungrouped files appears.
  EXPECT_EQ(r->body.find("belong to no transaction set"), std::string::npos) << r->body;
  EXPECT_EQ(r->body.find("Send this report"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("EST1"), std::string::npos) << r->body;
  EXPECT_NE(r->body.find("content hash"), std::string::npos) << "the settled set is read: " << r->body;

  // The bundle's report makes the same two looks, so it too is fetched through settled.
  auto entries = zip::testing::readZip(settled("/bundle")->body);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(stamped(entries[0].name, "ostrel-report-", ".txt")) << entries[0].name;
  EXPECT_NE(entries[0].content.find("forming 1 transaction set(s)"), std::string::npos);
  EXPECT_EQ(entries[1].name, "NOTHING-CONVERTED.txt");
  expectCaptionsOfThePage(entries[1].content);

  // A service without an export folder has nothing to report on.
  beat({.State = "waiting"});
  r = get("/report");
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "no directory is being watched yet\n");
}

}  // namespace
}  // namespace web
