/*
 * Checks ReadMemo<T>, which stores a value for a scanned Set and finds it again only while the
 * set's Stamp is unchanged. It also checks that the Scanner reads an envelope again after it
 * changed. The helpers alter files while keeping name, size or modification time, so that only the
 * change time or the file's identity can tell. Rig gives each case a fresh folder holding estimate
 * 12345 and a scanner with no quiet period.
 */
#include "ems/read_memo.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ems/ems_sets.h"
#include "ems/scanner.h"
#include "storetest/mod_time.h"

namespace ems {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const fs::path& p, const std::string& data) {
  // Truncating rewrites the same file in place, unlike replaceByCopy, which puts a new file under
  // the old name.
  std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
}

// New bytes of the same length, the old modification time put back: only
// the change time tells.
void rewriteInPlace(const fs::path& p) {
  auto mod = fs::last_write_time(p);
  std::string data = readAll(p);
  // Flipping the last byte changes the content but keeps the length.
  data.back() = data.back() == 'x' ? 'y' : 'x';
  std::this_thread::sleep_for(20ms);  // past the file system's clock tick
  writeAll(p, data);
  // Putting the old time back leaves only the change time, moved by the write, to show it.
  fs::last_write_time(p, mod);
}

// The same name, size and modification time, but another file.
void replaceByCopy(const fs::path& p) {
  auto mod = fs::last_write_time(p);
  fs::path copy = p.string() + ".new";
  fs::copy_file(p, copy);
  fs::last_write_time(copy, mod);
  // The rename puts a different file, of equal size and time, under the same path.
  fs::rename(copy, p);
}

struct Rig {
  std::string dir;
  Scanner s;
  explicit Rig(const std::string& name) : dir(emstest::freshDir(name)), s(NewScanner(dir)) {
    s.Quiet = 0s;
    emstest::writeEstimate(dir, "12345");
  }
  Set scanOne() {
    auto sets = s.Scan();
    EXPECT_TRUE(sets && sets->size() == 1);
    // On a failed scan an empty Set comes back, so the case goes on and reports through the
    // expectations.
    return sets && !sets->empty() ? (*sets)[0] : Set{};
  }
};

TEST(ReadMemo, KnowsASetOnlyWhileEveryFileStaysAsItWasRead) {
  struct Case {
    const char* name;
    void (*change)(const fs::path& dir);
  };
  // Only "same content" keeps the Stamp. Each other change (bytes, envelope, identity, a new DBT,
  // a later time) must alter the Stamp and make Find miss.
  const Case cases[] = {
      {"same content", [](const fs::path&) {}},
      {"rewritten in place, old time restored", [](const fs::path& d) { rewriteInPlace(d / "12345.LIN"); }},
      {"envelope rewritten in place", [](const fs::path& d) { rewriteInPlace(d / "12345.ENV"); }},
      {"replaced by another file", [](const fs::path& d) { replaceByCopy(d / "12345.TTL"); }},
      {"a file more", [](const fs::path& d) { emstest::writeStub((d / "12345.DBT").string()); }},
      {"touched", [](const fs::path& d) {
         fs::last_write_time(d / "12345.VEH", fs::last_write_time(d / "12345.VEH") + 1s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig("memo");
    ReadMemo<int> memo;
    Set read = rig.scanOne();
    // The value 7 is tied to the Stamp of this first read.
    memo.Learn(read, 7);
    c.change(rig.dir);
    Set later = rig.scanOne();
    const bool same = std::string(c.name) == "same content";
    EXPECT_EQ(later.Stamp == read.Stamp, same);
    EXPECT_EQ(memo.Find(later) != nullptr, same);
    if (same) EXPECT_EQ(*memo.Find(later), 7);
  }
}

TEST(ReadMemo, KeepsOnlyTheStemsOfTheLatestScan) {
  std::string dir = emstest::freshDir("keep");
  emstest::writeEstimate(dir, "A1");
  emstest::writeEstimate(dir, "B2");
  Scanner s = NewScanner(dir);
  auto sets = *s.Scan();
  ReadMemo<int> memo;
  memo.Learn(sets[1], 2);  // learnt out of stem order
  memo.Learn(sets[0], 1);
  EXPECT_EQ(*memo.Find(sets[0]), 1);
  EXPECT_EQ(*memo.Find(sets[1]), 2);
  // Every A1 file is removed, so the next scan holds only B2, at index 0.
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("A1")) fs::remove(e.path());
  auto after = *s.Scan();
  // Keep drops each entry whose stem the given scan lacks, leaving B2's value.
  memo.Keep(after);
  EXPECT_EQ(memo.size(), 1u);
  EXPECT_EQ(*memo.Find(after[0]), 2);
}

// An envelope rewritten without a new size or modification time is read
// again, not taken from what the previous scan kept, and its set settles
// again: the change time moved.
TEST(Scanner, ReadsAnEnvelopeAgainWhenItsFileChangedUnderTheSameTime) {
  Rig rig("envelope");
  Set first = rig.scanOne();
  ASSERT_EQ(first.Envelope->RepairOrder, "RO-1");
  fs::path env = fs::path(rig.dir) / "12345.ENV";
  std::string data = readAll(env);
  data.replace(data.find("RO-1"), 4, "RO-9");
  // RO-1 becomes RO-9, so the size stays the same, and the times are kept; only the change time
  // differs.
  ASSERT_TRUE(storetest::RewriteKeepingTimes({env.string()}, [&] { writeAll(env, data); }));
  Set second = rig.scanOne();
  EXPECT_EQ(second.Envelope->RepairOrder, "RO-9");
  // The changed envelope restarts settling, even with no quiet period set.
  EXPECT_EQ(second.State, kUnstable);
  // A further scan with nothing changed gives an equal envelope.
  EXPECT_EQ(rig.scanOne().Envelope, second.Envelope);
}

}  // namespace
}  // namespace ems
