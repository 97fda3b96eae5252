#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "agent/runner_fixture.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "ems/scanner.h"
#include "ems/transaction.h"
#include "fakebackend/fake_backend.h"
#include "status/status.h"
#include "storetest/mod_time.h"
#include "testing/fake_filesystem.h"

namespace agent {
namespace {

TEST(Pass, AScanErrorStillWritesTheHeartbeat) {
  runnertest::Fixture f;
  f.r.scanner.Dir = f.tmp / "gone";
  f.r.dir = f.r.scanner.Dir;
  EXPECT_EQ(f.r.pass(), 0);
  ASSERT_TRUE(f.r.scanErr.has_value());
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->ScanError, f.r.scanErr->Message());
  EXPECT_NE(f.err.str().find("scan: " + f.r.scanErr->Message() + "\n"), std::string::npos);
  EXPECT_TRUE(f.work.TryLock());  // the pass gave the gate back
  f.work.Unlock();
}

TEST(Pass, HandlesReadySetsAndCountsSettlingOnes) {
  runnertest::Fixture f;
  f.r.outDir = f.tmp / "out";  // somewhere to write it, so a set ends shipped
  std::filesystem::create_directories(f.r.outDir);
  f.r.scanner.OpenCheck = false;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  EXPECT_EQ(f.r.pass(), 0);  // first sighting: still settling
  EXPECT_EQ(f.r.settling, 1);
  EXPECT_EQ(f.r.settlingFresh, 1);
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(f.r.pass(), 1);
  EXPECT_FALSE(f.r.writer.has_value());  // made for the conversion, not kept after the pass
  EXPECT_EQ(f.r.lastScan, f.now());
  EXPECT_EQ(f.r.settling, 0);
  EXPECT_TRUE(f.r.settlingSeen.empty());
  EXPECT_EQ(f.r.pass(), 0);  // shipped already
  EXPECT_FALSE(f.r.scanErr.has_value());
}

// A set that cannot be read as one estimate as it stands is held, pass
// after pass, and goes out once its files are put right: a line table cut
// short of the records its header counts (a copy that ran out of disk), or
// a second table of one kind.
TEST(Pass, AHeldSetIsNotSentUntilItsFilesArePutRight) {
  struct Damage {
    const char* what;
    std::function<void(const std::string& dir)> apply, mend;
  } damages[] = {
      {"a LIN cut inside its fourth record",
       [](const std::string& dir) {
         const std::string lin = dir + "/E1.LIN";
         std::string b;
         {
           std::ifstream in(lin, std::ios::binary);
           b.assign(std::istreambuf_iterator<char>(in), {});
         }
         const int header = static_cast<unsigned char>(b[8]) | static_cast<unsigned char>(b[9]) << 8;
         const int rec = static_cast<unsigned char>(b[10]) | static_cast<unsigned char>(b[11]) << 8;
         b.resize(static_cast<size_t>(header + 3 * rec + rec / 2));
         std::ofstream(lin, std::ios::binary | std::ios::trunc) << b;
       },
       [](const std::string& dir) { ASSERT_TRUE(convtest::writeRealisticSet(dir, "E1", 5)); }},
      {"a second AD1",
       [](const std::string& dir) { std::filesystem::copy_file(dir + "/E1.AD1", dir + "/E1A.AD1"); },
       [](const std::string& dir) { std::filesystem::remove(dir + "/E1A.AD1"); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    runnertest::Fixture f;
    f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
    f.r.outDir = f.tmp / "out";
    std::filesystem::create_directories(f.r.outDir);
    f.r.scanner.OpenCheck = false;
    ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 5));
    d.apply(f.exportDir);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f.r.pass(), 0);
      f.clock.Advance(std::chrono::seconds(3));
    }
    EXPECT_TRUE(std::filesystem::is_empty(f.r.outDir));
    d.mend(f.exportDir);
    f.r.pass();
    f.clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(f.r.pass(), 1);
  }
}

// The heartbeat comes after the sets: a set converted and held for sign-in
// counts as waiting in the pass that held it.
TEST(Pass, TheHeartbeatCountsWhatThePassHeld) {
  runnertest::Fixture f;
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.scanner.OpenCheck = false;
  f.r.expectDelivery = true;  // a backend, and nobody signed in yet
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  f.r.pass();
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(f.r.pass(), 0);
  ASSERT_EQ(f.r.waitingCount(), 1);
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->Waiting, 1);
  EXPECT_EQ(beat->State, "running");
}

// The checks never stop a conversion: a set with an error finding is sent
// all the same, its progress says how many errors it carries, and the
// heartbeat names it for the window while its export is in the folder.
TEST(Pass, ASetWithAnErrorFindingIsSentAndSaidToCarryIt) {
  runnertest::Fixture f;
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.outDir = f.tmp / "out";
  std::filesystem::create_directories(f.r.outDir);
  f.r.scanner.OpenCheck = false;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  // An envelope that names no identifier: one error finding.
  ASSERT_TRUE(convtest::writeTable(f.exportDir + "/E1.ENV",
                                   {"EST_SYSTEM:C1", "UNQFILE_ID:C8", "RO_ID:C8", "ESTFILE_ID:C38", "SUPP_NO:C3",
                                    "TRANS_TYPE:C1"},
                                   {{"M", "", "", "", "0", "E"}}));
  f.r.pass();
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(f.r.pass(), 1);
  EXPECT_NE(f.out.str().find("  E1  carries 1 error finding(s); converted and sent all the same (ostrel read names "
                             "them)\n"),
            std::string::npos)
      << f.out.str();
  EXPECT_NE(f.out.str().find("  E1  2 lines  written locally\n"), std::string::npos) << f.out.str();
  auto beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->ErrorFindings, (std::map<std::string, int64_t>{{"E1", 1}}));

  for (const auto& e : std::filesystem::directory_iterator(f.exportDir)) std::filesystem::remove(e.path());
  f.r.pass();
  beat = status::Read(config::ServiceDir(f.configDir));
  ASSERT_TRUE(beat);
  EXPECT_TRUE(beat->ErrorFindings.empty());
}

// New bytes of the same length in one table of the set, with its old
// modification time put back: only its change time tells.
void rewriteKeepingSizeAndTime(const std::string& p, const std::string& from, const std::string& to) {
  std::ifstream in(p, std::ios::binary);
  std::string data(std::istreambuf_iterator<char>(in), {});
  in.close();
  ASSERT_EQ(from.size(), to.size());
  ASSERT_NE(data.find(from), std::string::npos);
  data.replace(data.find(from), from.size(), to);
  ASSERT_TRUE(storetest::RewriteKeepingTimes({p}, [&] { std::ofstream(p, std::ios::binary | std::ios::trunc) << data; }));
}

// A shipped set is left alone while its files stay as they were read and the
// journal shows its content finished; a change to a file, even one that keeps
// the size and puts the old time back (the set settles again first), or a
// journal that no longer shows it shipped, has it read and sent again.
TEST(Pass, AShippedSetIsReadAgainWhenAFileOrTheJournalSaysSo) {
  runnertest::Fixture f;
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.outDir = f.tmp / "out";  // somewhere to write it, so a set ends shipped
  std::filesystem::create_directories(f.r.outDir);
  f.r.scanner.OpenCheck = false;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  f.r.pass();
  f.clock.Advance(std::chrono::seconds(3));
  ASSERT_EQ(f.r.pass(), 1);
  EXPECT_EQ(f.r.pass(), 0);
  ASSERT_EQ(f.r.q->Entries().size(), 1u);
  const std::string first = f.r.q->Entries()[0].Hash;

  rewriteKeepingSizeAndTime(f.exportDir + "/E1.PFL", "Refinish", "Refinisx");
  EXPECT_EQ(f.r.pass(), 0);
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(f.r.pass(), 1);
  auto entries = f.r.q->Entries();
  ASSERT_EQ(entries.size(), 2u);
  const std::string second = entries[0].Hash == first ? entries[1].Hash : entries[0].Hash;
  EXPECT_NE(second, first);
  EXPECT_TRUE(f.r.q->Shipped(second));
  EXPECT_EQ(f.r.pass(), 0);

  f.r.q->Forget(second);
  EXPECT_EQ(f.r.pass(), 1);
  EXPECT_TRUE(f.r.q->Shipped(second));
  EXPECT_EQ(f.r.pass(), 0);
}


namespace fs = std::filesystem;

// The text of the first element named tag in a document.
std::string elementText(const std::string& doc, const std::string& tag) {
  size_t at = doc.find("<" + tag + ">");
  if (at == std::string::npos) return "";
  at += tag.size() + 2;
  return doc.substr(at, doc.find('<', at) - at);
}

// The sizes of a folder's files by name.
std::map<std::string, uintmax_t> sizes(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : fs::directory_iterator(dir)) out[e.path().filename().string()] = e.file_size();
  return out;
}

// The content hash of an export as written by the realistic set writer,
// read from a folder of its own.
std::string hashOf(const std::string& dir, const std::string& stem, int lines, int supplement) {
  fs::remove_all(dir);
  EXPECT_TRUE(convtest::writeRealisticSet(dir, stem, lines, supplement));
  ems::Scanner s = ems::NewScanner(dir);
  s.OpenCheck = false;
  base::Time t = base::Time::FromUnixNano(runnertest::kStart);
  s.Now = [&t] { return t; };
  (void)s.Scan();
  t = t.Add(std::chrono::seconds(3));
  auto sets = s.Scan();
  auto tx = ems::Read(sets->at(0), true);
  EXPECT_TRUE(tx.has_value()) << tx.error().Message();
  return tx ? tx->ContentHash : "";
}

// Sets R0001 and R0002 (supplement 0) are settled when the service looks;
// the backend holds the pre-check of R0001, so the pass that found R0002
// ready has not read it yet, and meanwhile the estimating system writes
// supplement 1 of R0002 over it, with table sizes that differ or with
// every size kept. The backend gets each estimate once, as it was written,
// and the journal holds no key that no export had.
TEST(Pass, ASetRewrittenBetweenItsScanAndItsReadIsSentOnceAsWritten) {
  struct Form {
    const char* name;
    int lines;  // of supplement 1; supplement 0 has 3
  };
  for (const Form form : {Form{"sizes that differ", 4}, Form{"sizes all equal", 3}}) {
    SCOPED_TRACE(form.name);
    auth::SetServerOffset(base::Duration(0));
    fakebackend::FakeBackend fake;
    fake.AddAgent("agt_1", "sekret");
    runnertest::Fixture f;
    f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
    f.r.scanner.OpenCheck = false;
    f.signIn(fake.BaseUrl());
    ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "R0001", 3));
    ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "R0002", 3));
    // Written a while before the service looks, as a settled export was.
    for (const auto& e : fs::directory_iterator(f.exportDir))
      fs::last_write_time(e.path(), fs::last_write_time(e.path()) - std::chrono::seconds(30));
    const auto before = sizes(f.exportDir);
    fake.Script("HEAD /v1/ingest/bms/",
                {.status = 404, .before = [&] { convtest::writeRealisticSet(f.exportDir, "R0002", form.lines, 1); }});

    EXPECT_EQ(f.r.pass(), 0);  // first sighting
    f.clock.Advance(std::chrono::seconds(3));
    EXPECT_EQ(f.r.pass(), 1) << f.err.str();  // R0001; R0002 was rewritten under the pass
    EXPECT_EQ(sizes(f.exportDir) == before, form.lines == 3) << "the fixture is not the form it names";
    EXPECT_NE(f.out.str().find("  R0002  changed while it was read; waiting for it to settle\n"), std::string::npos)
        << f.out.str();
    for (int pass = 0; pass < 3; pass++) {
      f.clock.Advance(std::chrono::seconds(3));
      f.r.pass();
    }

    std::vector<std::string> docs;
    for (const auto& rq : fake.Requests())
      if (rq.method == "POST" && rq.path == "/v1/ingest/bms") docs.push_back(rq.body);
    ASSERT_EQ(docs.size(), 2u) << f.out.str() << f.err.str();
    for (size_t i = 0; i < docs.size(); i++) {
      SCOPED_TRACE(i);
      const bool supplement = i == 1;  // R0001 goes first, then R0002 as rewritten
      EXPECT_EQ(elementText(docs[i], "DocumentVerCode") == "EM", !supplement);
      EXPECT_EQ(elementText(docs[i], "DocumentVerNum"), supplement ? "1" : "0");
      EXPECT_EQ(docs[i].find("Rear bumper cover") != std::string::npos, !supplement) << "lines of another export";
      EXPECT_EQ(docs[i].find("Trunk lid") != std::string::npos, supplement) << "lines of another export";
    }

    std::map<std::string, std::string> keys;  // journal key to stem
    for (const queue::Entry& e : f.r.q->Entries()) {
      EXPECT_EQ(e.State, queue::kShipped) << e.Stem;
      keys[e.Hash] = e.Stem;
    }
    const std::string other = f.tmp / "other";
    EXPECT_EQ(keys, (std::map<std::string, std::string>{{hashOf(other, "R0001", 3, 0), "R0001"},
                                                        {hashOf(other, "R0002", form.lines, 1), "R0002"}}));
  }
}

// Once a set is read and finished with, a pass opens none of its files while
// they stay as they are: it lists the folder once and judges the rest from
// the listing. A set written again is opened, and only its files.
TEST(Pass, APassOverFinishedSetsOpensOnlyWhatChanged) {
  runnertest::Fixture f;
  platform::FakeFileSystem files;
  f.r.scanner.Files = &files;
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.outDir = f.tmp / "out";
  std::filesystem::create_directories(f.r.outDir);
  for (const char* stem : {"E1", "E2", "E3"}) ASSERT_TRUE(convtest::writeDistinctSet(f.exportDir, stem, 2));
  f.r.pass();
  f.clock.Advance(std::chrono::seconds(3));
  ASSERT_EQ(f.r.pass(), 3);

  for (int i = 0; i < 2; ++i) {
    (void)files.TakeOpened();
    (void)files.TakeListed();
    f.clock.Advance(std::chrono::seconds(30));
    EXPECT_EQ(f.r.pass(), 0);
    EXPECT_EQ(files.TakeOpened(), std::vector<std::string>{});
    EXPECT_EQ(files.TakeListed(), std::vector<std::string>{f.exportDir});
  }

  ASSERT_TRUE(convtest::writeDistinctSet(f.exportDir, "E2", 4));
  f.r.pass();
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(f.r.pass(), 1);
  std::vector<std::string> opened = files.TakeOpened();
  EXPECT_FALSE(opened.empty());
  for (const std::string& path : opened) EXPECT_TRUE(base::filepath::Base(path).starts_with("E2.")) << path;
  EXPECT_EQ(f.r.pass(), 0);
  EXPECT_EQ(files.TakeOpened(), std::vector<std::string>{});
}

}  // namespace
}  // namespace agent
