#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/runner_fixture.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "status/status.h"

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
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.scanner.OpenCheck = false;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  EXPECT_EQ(f.r.pass(), 0);  // first sighting: still settling
  EXPECT_EQ(f.r.settling, 1);
  EXPECT_EQ(f.r.settlingFresh, 1);
  f.clock.Advance(std::chrono::seconds(3));
  EXPECT_EQ(f.r.pass(), 1);
  EXPECT_EQ(f.r.lastScan, f.now());
  EXPECT_EQ(f.r.settling, 0);
  EXPECT_TRUE(f.r.settlingSeen.empty());
  EXPECT_EQ(f.r.pass(), 0);  // shipped already
  EXPECT_FALSE(f.r.scanErr.has_value());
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

// New bytes of the same length in one table of the set, with its old
// modification time put back: only its change time tells.
void rewriteKeepingSizeAndTime(const std::filesystem::path& p, const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  auto mod = fs::last_write_time(p);
  std::ifstream in(p, std::ios::binary);
  std::string data(std::istreambuf_iterator<char>(in), {});
  in.close();
  ASSERT_EQ(from.size(), to.size());
  ASSERT_NE(data.find(from), std::string::npos);
  data.replace(data.find(from), from.size(), to);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the file system's clock tick
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
  fs::last_write_time(p, mod);
}

// A shipped set is left alone while its files stay as they were read and the
// journal shows its content finished; a change to a file, even one that keeps
// the size and puts the old time back, or a journal that no longer shows it
// shipped, has it read and sent again.
TEST(Pass, AShippedSetIsReadAgainWhenAFileOrTheJournalSaysSo) {
  runnertest::Fixture f;
  f.r.writer.emplace(*bms::NewWriterWithOptions({}, f.clock));
  f.r.scanner.OpenCheck = false;
  ASSERT_TRUE(convtest::writeRealisticSet(f.exportDir, "E1", 2));
  f.r.pass();
  f.clock.Advance(std::chrono::seconds(3));
  ASSERT_EQ(f.r.pass(), 1);
  EXPECT_EQ(f.r.pass(), 0);
  ASSERT_EQ(f.r.q->Entries().size(), 1u);
  const std::string first = f.r.q->Entries()[0].Hash;

  rewriteKeepingSizeAndTime(f.exportDir + "/E1.PFL", "Refinish", "Refinisx");
  int sent = f.r.pass();
#ifdef _WIN32
  // Under Wine a modification time put back does not always read back the
  // same, and then the set is rightly unsettled for one quiet period first.
  if (sent == 0) {
    f.clock.Advance(std::chrono::seconds(3));
    sent = f.r.pass();
  }
#endif
  EXPECT_EQ(sent, 1);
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

}  // namespace
}  // namespace agent
