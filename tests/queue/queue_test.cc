/*
 * Tests of the journal queue. Each fixture test opens a Queue on a file in a fresh temporary
 * folder, driven by a fake clock that the test moves by hand, so waits and stamps are exact.
 * Entries are made with Note, moved on with Advance, Fail, Defer, ReopenStem and Forget, and read
 * back through Lookup, Ready, Counts and Entries. Save writes the file and a second Open reads it
 * again. Several tests write journal text directly to show how loading treats missing waits,
 * clocks that ran ahead, twin keys, values of the wrong kind and torn files. The backoff helpers
 * RetryAfter and Jitter are tested on their own.
 */
#include "queue/queue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "platform/filesystem.h"
#include "platform/local_zone.h"
#include "queue/backoff.h"
#include "storetest/temp_dir.h"

namespace {

using namespace std::chrono;
using storetest::TempDir;

// Keys in the 64-character lower-case hexadecimal form that the service uses; their first letters
// give them the byte order a, b, c.
const std::string kA(64, 'a');
const std::string kB(64, 'b');
const std::string kC(64, 'c');

// 2026-05-01T10:00:00Z
constexpr int64_t kStart = 1777629600LL * 1000000000;

// Changes the zone used to format saved times for the whole process, so every test that calls it
// depends on the fixture putting UTC back.
void setZone(const char* tz) { platform::SetLocalZoneForTest(tz); }
// As POSIX rules, which both systems read (Windows has no zone database).
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// One hour ahead of UTC in winter and two in summer, switching on the last Sunday of March and of
// October.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Each test gets its own temporary folder and a fake clock set to kStart. The journal's service
// subfolder does not exist at first, so tests that write a journal by hand create it, while others
// leave it to Save.
class QueueTest : public ::testing::Test {
 protected:
  // UTC before and after each test, so an offset chosen by one test never carries into the next.
  void SetUp() override { setZone("UTC"); }
  void TearDown() override { setZone("UTC"); }
  // Uses EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that
  // returns a value; on failure the caller may get null.
  std::unique_ptr<queue::Queue> open() {
    auto o = queue::Open(path(), clock_);
    EXPECT_TRUE(o.status.has_value()) << o.status.error().Message();
    EXPECT_NE(o.queue, nullptr);
    return std::move(o.queue);
  }
  std::string path() const { return dir_ / "service/journal.json"; }
  TempDir dir_;
  base::FakeClock clock_{kStart};
};

// Each further failure doubles the wait from 30s, and the result is capped: for n = 6, 30s·2^5 =
// 16min, which becomes 15min. Zero or negative counts give no wait.
TEST(Backoff, DoublesFromThirtySecondsUpToFifteenMinutes) {
  const std::pair<int, base::Duration> cases[] = {
      {-1, 0s}, {0, 0s}, {1, 30s}, {2, 1min}, {3, 2min}, {4, 4min}, {5, 8min}, {6, 15min}, {7, 15min}, {100, 15min},
  };
  for (auto [n, want] : cases) EXPECT_EQ(queue::RetryAfter(n), want) << n;
}

// For 30s the allowed range is 24s to just under 36s. Over 2000 draws, values must fall on both
// sides of d. At 4ns a fifth rounds to zero, so it comes back unchanged, as do zero and negative
// durations.
TEST(Backoff, JitterStaysWithinAFifthEitherWay) {
  for (base::Duration d : {base::Duration(30s), base::Duration(15min), base::Duration(50ns)}) {
    base::Duration lo = d, hi = d;
    for (int i = 0; i < 2000; ++i) {
      base::Duration j = queue::Jitter(d);
      ASSERT_GE(j, d - d / 5) << d.count();
      ASSERT_LT(j, d + d / 5) << d.count();
      lo = std::min(lo, j);
      hi = std::max(hi, j);
    }
    EXPECT_LT(lo, d) << "never varied downwards: " << d.count();
    EXPECT_GT(hi, d) << "never varied upwards: " << d.count();
  }
  for (base::Duration d : {base::Duration(0), base::Duration(-5s), base::Duration(4ns)}) EXPECT_EQ(queue::Jitter(d), d);
}

// The first failure gives 30s jittered into 24s–36s. Ready turns true exactly when the clock
// reaches that wait, as the checks one nanosecond before and at the moment show.
TEST_F(QueueTest, FailuresBackOffAndReadyFollowsTheWait) {
  auto q = open();
  q->Note(kA, "EST1", "CCC", 0, "2026.10.08");
  EXPECT_TRUE(q->Ready(kA));
  q->Fail(kA, base::Error("post: 503 Service Unavailable"), false);
  auto e = *q->Lookup(kA);
  EXPECT_EQ(e.State, queue::kFailed);
  EXPECT_EQ(e.Attempts, 1);
  EXPECT_EQ(e.LastError, "post: 503 Service Unavailable");
  EXPECT_GE(e.Wait.D(), 24s);
  EXPECT_LT(e.Wait.D(), 36s);
  EXPECT_FALSE(q->Ready(kA));
  clock_.Advance(e.Wait.D() - 1ns);
  EXPECT_FALSE(q->Ready(kA));
  clock_.Advance(1ns);
  EXPECT_TRUE(q->Ready(kA));

  // After seven failures RetryAfter is at its 15min cap, which jitter spreads to 12min–18min. A
  // Fail without an error keeps the previous text.
  for (int i = 2; i <= 7; ++i) q->Fail(kA, std::nullopt, false);
  e = *q->Lookup(kA);
  EXPECT_EQ(e.Attempts, 7);
  EXPECT_EQ(e.LastError, "post: 503 Service Unavailable");  // no error given: kept
  EXPECT_GE(e.Wait.D(), 12min);
  EXPECT_LT(e.Wait.D(), 18min);

  // Retry-After longer than the backoff.
  q->Defer(kA, 1h);
  // Defer sets an hour from now, longer than the current backoff, so 59 minutes is not enough and
  // the full hour is.
  clock_.Advance(59min);
  EXPECT_FALSE(q->Ready(kA));
  clock_.Advance(1min);
  EXPECT_TRUE(q->Ready(kA));

  // A permanent failure quarantines the entry with no not-before time, and Ready stays false for
  // it.
  q->Fail(kA, base::Error("rejected"), true);
  e = *q->Lookup(kA);
  EXPECT_EQ(e.State, queue::kQuarantined);
  EXPECT_TRUE(e.NotBefore.IsZero());
  EXPECT_FALSE(q->Ready(kA));
  // Ready is true for a key the journal does not hold.
  EXPECT_TRUE(q->Ready(kB));  // no entry
}

// Entries with a zero not_before and no stored wait. kA has 3 attempts, so it waits an unjittered
// RetryAfter(3) = 2min, counted from its changed time, which equals the clock's start. kB has no
// attempts and gets a zero wait; kC is still seen.
TEST_F(QueueTest, AFailedEntryWithoutAWaitUsesTheUnvariedBackoff) {
  std::filesystem::create_directories(dir_ / "service");
  storetest::WriteAll(path(), R"({"version":1,"entries":[
    {"hash":")" + kA + R"(","stem":"E","state":"failed","firstSeen":"2026-05-01T09:00:00Z",
     "changed":"2026-05-01T10:00:00Z","attempts":3,"not_before":"0001-01-01T00:00:00Z"},
    {"hash":")" + kB + R"(","stem":"E","state":"failed","firstSeen":"2026-05-01T09:00:00Z",
     "changed":"2026-05-01T10:00:00Z","not_before":"0001-01-01T00:00:00Z"},
    {"hash":")" + kC + R"(","stem":"E","state":"seen","firstSeen":"2026-05-01T09:00:00Z",
     "changed":"2026-05-01T10:00:00Z","not_before":"0001-01-01T00:00:00Z"}]})");
  auto q = open();
  EXPECT_TRUE(q->Ready(kB));  // failed without attempts: at once
  EXPECT_TRUE(q->Ready(kC));
  clock_.Advance(2min - 1s);
  EXPECT_FALSE(q->Ready(kA));
  clock_.Advance(1s);
  EXPECT_TRUE(q->Ready(kA));
}

// Waits written by a clock a day ahead: no wait is longer than the longest
// the journal sets, so once the clock is right again they are due now, and
// BoundWaits gives them once.
TEST_F(QueueTest, AWaitSetByAClockRunningAheadIsDueNow) {
  // kA and kB are stamped a day after the clock. kC's not_before lies 18 minutes ahead, the
  // longest a jittered 15min cap can reach. A wait further ahead than that cannot have been set by
  // this journal, so it counts as due now.
  std::filesystem::create_directories(dir_ / "service");
  storetest::WriteAll(path(), R"({"version":1,"entries":[
    {"hash":")" + kA + R"(","stem":"A","state":"failed","firstSeen":"2026-05-02T09:00:00Z",
     "changed":"2026-05-02T10:00:00Z","attempts":1,"not_before":"2026-05-02T10:02:00Z"},
    {"hash":")" + kB + R"(","stem":"B","state":"failed","firstSeen":"2026-05-02T09:00:00Z",
     "changed":"2026-05-02T10:00:00Z","attempts":2,"wait":"1m0s","not_before":"0001-01-01T00:00:00Z"},
    {"hash":")" + kC + R"(","stem":"C","state":"failed","firstSeen":"2026-05-01T09:00:00Z",
     "changed":"2026-05-01T10:00:00Z","attempts":6,"not_before":"2026-05-01T10:18:00Z"}]})");
  auto q = open();
  EXPECT_TRUE(q->Ready(kA));
  EXPECT_TRUE(q->Ready(kB));
  EXPECT_FALSE(q->Ready(kC));  // 18 minutes ahead: a wait the journal may set
  // Returns the entries whose waits it pulled in: kA and kB. Called again it finds none, and kC
  // keeps its wait.
  auto moved = q->BoundWaits();
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_TRUE(q->BoundWaits().empty());
  EXPECT_TRUE(q->Ready(kA));
  EXPECT_TRUE(q->Ready(kB));
  EXPECT_FALSE(q->Ready(kC));
}

TEST_F(QueueTest, NoteAdvanceAndTheSmallerChanges) {
  auto q = open();
  // A new key starts in seen, with FirstSeen taken from the clock.
  queue::Entry first = q->Note(kA, "EST1", "CCC", 2, "2026.10.08");
  EXPECT_EQ(first.State, queue::kSeen);
  EXPECT_EQ(first.FirstSeen, base::Time::FromUnixNano(kStart));
  // Advancing after a failure keeps the attempt count and the wait but clears the last error;
  // ShippedAt stays zero until the entry is shipped.
  q->Fail(kA, base::Error("boom"), false);
  clock_.Advance(1min);
  q->Advance(kA, queue::kConverted);
  auto e = *q->Lookup(kA);
  EXPECT_EQ(e.Attempts, 1);
  EXPECT_GT(e.Wait.nanos, 0);
  EXPECT_EQ(e.LastError, "");
  EXPECT_TRUE(e.ShippedAt.IsZero());

  clock_.Advance(1min);
  // A known key noted again with the same stem changes nothing, not even Changed, although
  // supplement and agent version differ. Only a new stem updates Stem and Changed; state,
  // supplement and agent version keep their first values.
  queue::Entry same = q->Note(kA, "EST1", "CCC", 9, "other");
  EXPECT_EQ(same, e);  // nothing changes
  clock_.Advance(1min);
  queue::Entry renamed = q->Note(kA, "EST1A", "CCC", 9, "other");
  EXPECT_EQ(renamed.Stem, "EST1A");
  EXPECT_EQ(renamed.Changed, base::Time::FromUnixNano(kStart).Add(3min));
  EXPECT_EQ(renamed.FirstSeen, first.FirstSeen);
  EXPECT_EQ(renamed.State, queue::kConverted);
  EXPECT_EQ(renamed.Supplement, 2);
  EXPECT_EQ(renamed.AgentVer, "2026.10.08");

  q->Advance(kA, queue::kShipped);
  EXPECT_EQ(q->Lookup(kA)->ShippedAt, base::Time::FromUnixNano(kStart).Add(3min));
  EXPECT_TRUE(q->Shipped(kA));

  // Empty texts given to Identify and Describe leave the estimate and vehicle already set.
  q->Identify(kA, "RO-17");
  q->Identify(kA, "");
  q->Describe(kA, "2019 Honda Civic");
  q->Describe(kA, "");
  e = *q->Lookup(kA);
  EXPECT_EQ(e.Estimate, "RO-17");
  EXPECT_EQ(e.Vehicle, "2019 Honda Civic");

  // Operations on unknown keys do nothing.
  q->Advance(kB, queue::kShipped);
  q->Fail(kB, std::nullopt, true);
  q->Forget(kB);
  EXPECT_FALSE(q->Lookup(kB).has_value());
  q->Forget(kA);
  EXPECT_FALSE(q->Lookup(kA).has_value());
}

TEST_F(QueueTest, ReopenStemRestartsOnlyNativeEntriesOfThatEstimate) {
  auto q = open();
  q->Note(kA, "est1", "native", 0, "v");
  q->Note(kB, "EST1", "CCC", 0, "v");
  q->Note(kC, "EST2", "native", 0, "v");
  for (const auto& k : {kA, kB, kC}) q->Fail(k, base::Error("refused"), true);
  clock_.Advance(1h);
  // Stems match regardless of case, but only entries of the native vendor reopen. kA returns to
  // seen with attempts, wait and error cleared and Changed set to now. kB (another vendor) and kC
  // (another stem) stay quarantined.
  q->ReopenStem("Est1");
  auto a = *q->Lookup(kA);
  EXPECT_EQ(a.State, queue::kSeen);
  EXPECT_EQ(a.Attempts, 0);
  EXPECT_EQ(a.Wait.nanos, 0);
  EXPECT_EQ(a.LastError, "");
  EXPECT_EQ(a.Changed, base::Time::FromUnixNano(kStart).Add(1h));
  EXPECT_EQ(q->Lookup(kB)->State, queue::kQuarantined);
  EXPECT_EQ(q->Lookup(kC)->State, queue::kQuarantined);
}

TEST_F(QueueTest, PruneRemovesOnlyOldFinishedEntries) {
  auto q = open();
  const std::pair<std::string, queue::State> old[] = {
      {std::string(64, '1'), queue::kSeen},     {std::string(64, '2'), queue::kConverted},
      {std::string(64, '3'), queue::kFailed},   {std::string(64, '4'), queue::kShipped},
      {std::string(64, '5'), queue::kQuarantined}, {std::string(64, '6'), queue::kSuperseded},
  };
  for (const auto& [key, state] : old) {
    q->Note(key, "OLD", "CCC", 0, "v");
    q->Advance(key, state);
  }
  // One entry in each of the six states, then 31 days pass. Prune with 720h removes only the old
  // shipped, quarantined and superseded entries, which makes 3. The old seen, converted and failed
  // entries stay, as does the new shipped kA.
  clock_.Advance(31 * 24h);
  q->Note(kA, "NEW", "CCC", 0, "v");
  q->Advance(kA, queue::kShipped);
  EXPECT_EQ(q->Prune(720h), 3);
  auto counts = q->Counts();
  EXPECT_EQ(counts, (std::map<queue::State, int>{
                        {queue::kSeen, 1}, {queue::kConverted, 1}, {queue::kFailed, 1}, {queue::kShipped, 1}}));
  auto entries = q->Entries();
  ASSERT_EQ(entries.size(), 4u);
  // kA was noted 31 days after the others, so it comes first.
  EXPECT_EQ(entries[0].Hash, kA);  // newest first
}

TEST_F(QueueTest, SavesOneSpaceIndentedInFirstSeenOrderKeepingEachTimesZone) {
  setZone(kNewYork);
  {
    auto q = open();
    q->Note(kB, "EST2", "CCC", 1, "2026.10.08");
    q->Note(kA, "EST1", "native", 0, "2026.10.08");  // same firstSeen: key order
    q->Fail(kA, base::Error("post: \"bad\" <reply>"), false);
    ASSERT_TRUE(q->Save().has_value());
  }
  setZone(kBerlin);
  clock_.Advance(90min + 500ms);
  auto q = open();
  // The wait was jittered, so the expected text takes it from the loaded entry rather than a fixed
  // value.
  auto wait = q->Lookup(kA)->Wait;
  q->Note(kC, "EST3", "CCC", 0, "2026.10.09");
  q->Advance(kC, queue::kShipped);
  ASSERT_TRUE(q->Save().has_value());
  EXPECT_EQ(storetest::ReadAll(path()),
            "{\n"
            " \"version\": 1,\n"
            " \"written\": \"2026-05-01T13:30:00+02:00\",\n"
            " \"entries\": [\n"
            "  {\n"
            "   \"hash\": \"" + kA + "\",\n"
            "   \"stem\": \"EST1\",\n"
            "   \"state\": \"failed\",\n"
            "   \"firstSeen\": \"2026-05-01T06:00:00-04:00\",\n"
            "   \"changed\": \"2026-05-01T06:00:00-04:00\",\n"
            "   \"attempts\": 1,\n"
            "   \"not_before\": \"0001-01-01T00:00:00Z\",\n"
            "   \"wait\": \"" + base::FormatDuration(wait.D()) + "\",\n"
            "   \"lastError\": \"post: \\\"bad\\\" \\u003creply\\u003e\",\n"
            "   \"shippedAt\": \"0001-01-01T00:00:00Z\",\n"
            "   \"agentVersion\": \"2026.10.08\",\n"
            "   \"vendor\": \"native\"\n"
            "  },\n"
            "  {\n"
            "   \"hash\": \"" + kB + "\",\n"
            "   \"stem\": \"EST2\",\n"
            "   \"state\": \"seen\",\n"
            "   \"firstSeen\": \"2026-05-01T06:00:00-04:00\",\n"
            "   \"changed\": \"2026-05-01T06:00:00-04:00\",\n"
            "   \"not_before\": \"0001-01-01T00:00:00Z\",\n"
            "   \"shippedAt\": \"0001-01-01T00:00:00Z\",\n"
            "   \"agentVersion\": \"2026.10.08\",\n"
            "   \"vendor\": \"CCC\",\n"
            "   \"supplement\": 1\n"
            "  },\n"
            "  {\n"
            "   \"hash\": \"" + kC + "\",\n"
            "   \"stem\": \"EST3\",\n"
            "   \"state\": \"shipped\",\n"
            "   \"firstSeen\": \"2026-05-01T13:30:00.5+02:00\",\n"
            "   \"changed\": \"2026-05-01T13:30:00.5+02:00\",\n"
            "   \"not_before\": \"0001-01-01T00:00:00Z\",\n"
            "   \"shippedAt\": \"2026-05-01T13:30:00.5+02:00\",\n"
            "   \"agentVersion\": \"2026.10.09\",\n"
            "   \"vendor\": \"CCC\"\n"
            "  }\n"
            " ]\n"
            "}");
  // The file reads back to the same entries.
  auto again = open();
  EXPECT_EQ(again->Entries(), q->Entries());
}

// Keys the service never makes (not 64 lower-case hexadecimal characters)
// are kept and saved as written, and sort among hash keys by their text.
TEST_F(QueueTest, KeysOfAnyFormKeepTheirTextAndByteOrder) {
  // Keys of other forms: 64 upper-case letters, a single capital, a one-letter lower-case key, and
  // 63 a's ending in g, which is not a hexadecimal digit.
  const std::string upper(64, 'A'), odd = "Z", shortKey = "b", hexLike = std::string(63, 'a') + "g";
  {
    auto q = open();
    for (const std::string& key : {shortKey, kA, odd, upper, hexLike}) q->Note(key, "E-" + key.substr(0, 1), "CCC", 0, "v");
    ASSERT_TRUE(q->Save().has_value());
  }
  auto q = open();
  const std::string text = storetest::ReadAll(path());
  size_t last = 0;
  // Byte order puts capitals before lower case, so upper and "Z" come first. kA sorts before
  // hexLike because 'a' < 'g' at the last place, and "b" sorts after every key starting with 'a'.
  for (const std::string& key : {upper, odd, kA, hexLike, shortKey}) {  // byte order, as all share firstSeen
    SCOPED_TRACE(key);
    const size_t at = text.find("\"hash\": \"" + key + "\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
    ASSERT_TRUE(q->Lookup(key).has_value());
    EXPECT_EQ(q->Lookup(key)->Hash, key);
    EXPECT_EQ(q->Lookup(key)->Stem, "E-" + key.substr(0, 1));
  }
  // Lookup matches exactly: kA with only its first letter in upper case is not found.
  EXPECT_FALSE(q->Lookup(std::string(64, 'a').replace(0, 1, "A")).has_value());
  q->Forget(odd);
  EXPECT_FALSE(q->Lookup(odd).has_value());
  EXPECT_EQ(q->Entries().size(), 4u);
}

// Texts replaced over and over (a long run of failures, each with its own
// error) leave every entry's texts as last set, however the journal stores
// them.
TEST_F(QueueTest, ManyChangedTextsLeaveEveryEntryAsLastSet) {
  auto q = open();
  std::vector<std::string> keys;
  // Fifty entries, each with its own stem, supplement and vehicle. Every seventh entry then fails
  // 400 times with a new error of over 100 characters each time, one entry is forgotten and one is
  // described again.
  for (int i = 0; i < 50; ++i) {
    keys.push_back(std::string(62, 'c') + std::to_string(10 + i));
    q->Note(keys.back(), "EST" + std::to_string(i), "CCC", i, "v");
    q->Describe(keys.back(), "vehicle " + std::to_string(i));
  }
  for (int round = 0; round < 400; ++round)
    for (int i = 0; i < 50; i += 7)
      q->Fail(keys[i], base::Error(std::string(100, 'x') + std::to_string(round)), false);
  q->Forget(keys[1]);
  q->Describe(keys[2], "the last vehicle");
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    auto e = q->Lookup(keys[i]);
    ASSERT_EQ(e.has_value(), i != 1);
    if (!e) continue;
    EXPECT_EQ(e->Stem, "EST" + std::to_string(i));
    EXPECT_EQ(e->Vehicle, i == 2 ? "the last vehicle" : "vehicle " + std::to_string(i));
    EXPECT_EQ(e->Supplement, i);
    // Entries whose index is not a multiple of 7 never failed, so their error is empty; the others
    // keep the error from round 399.
    EXPECT_EQ(e->LastError, i % 7 ? "" : std::string(100, 'x') + "399");
  }
  ASSERT_TRUE(q->Save().has_value());
  EXPECT_EQ(open()->Entries(), q->Entries());
}

// Save before any change writes no file. Note followed by Forget counts as a change, so the file
// is written, stamped at the clock's time, with a null entries list.
TEST_F(QueueTest, SavesOnlyWhenChangedAndAnEmptyJournalHasNullEntries) {
  auto q = open();
  ASSERT_TRUE(q->Save().has_value());
  EXPECT_FALSE(storetest::Exists(path()));  // nothing changed yet
  q->Note(kA, "E", "CCC", 0, "v");
  q->Forget(kA);
  ASSERT_TRUE(q->Save().has_value());
  EXPECT_EQ(storetest::ReadAll(path()),
            "{\n \"version\": 1,\n \"written\": \"2026-05-01T10:00:00Z\",\n \"entries\": null\n}");
}

TEST_F(QueueTest, AFailedSaveKeepsTheChangesForTheNextOne) {
  auto q = open();
  q->Note(kA, "E", "CCC", 0, "v");
  // A non-empty folder at the journal's path makes the final rename fail. Save must report the
  // failure, leave no temporary files beside the path, and keep its changes, so the Save after the
  // folder is removed writes kA.
  std::filesystem::create_directories(path());  // a folder in the way of the rename
  std::filesystem::create_directories(path() + "/x");
  ASSERT_FALSE(q->Save().has_value());
  EXPECT_EQ(storetest::Temporaries(base::filepath::Dir(path())), std::vector<std::string>{});
  std::filesystem::remove_all(path());
  ASSERT_TRUE(q->Save().has_value());
  EXPECT_NE(storetest::ReadAll(path()).find(kA), std::string::npos);
}

TEST_F(QueueTest, LoadingTakesEntriesWithAKeyAndTheLaterOfTwins) {
  std::filesystem::create_directories(dir_ / "service");
  // Field names match regardless of case (HASH, Entries), and version 7 still loads. The entry
  // with no key is skipped, and the later kA wins. A wait may be duration text, a number of
  // nanoseconds, or an empty string meaning zero.
  storetest::WriteAll(path(), R"({"version":7,"Entries":[
    {"hash":")" + kA + R"(","stem":"FIRST","state":"seen"},
    {"stem":"NOKEY","state":"seen"},
    {"HASH":")" + kA + R"(","stem":"SECOND","state":"converted","wait":"36.5s","attempts":2},
    {"hash":")" + kB + R"(","wait":45000000000},
    {"hash":")" + kC + R"(","wait":""}]})");
  auto q = open();
  auto entries = q->Entries();
  ASSERT_EQ(entries.size(), 3u);
  auto a = *q->Lookup(kA);
  EXPECT_EQ(a.Stem, "SECOND");
  EXPECT_EQ(a.Wait.D(), 36500ms);
  // String shows whole seconds, so 36.5s prints as 37s.
  EXPECT_EQ(a.Wait.String(), "37s");
  EXPECT_EQ(q->Lookup(kB)->Wait.D(), 45s);
  EXPECT_EQ(q->Lookup(kC)->Wait.nanos, 0);
}

TEST_F(QueueTest, ACorruptJournalIsMovedAsideAndNeverLost) {
  setZone(kNewYork);
  std::filesystem::create_directories(dir_ / "service");
  // A torn file is moved aside under a name built from the clock's local time in New York. The
  // queue starts empty and the status says so, and nothing remains at the journal's path.
  const std::string torn = R"({"version":1,"written":"2026-05-01T06:00:00-04:00","entries":[{"hash":"ab)";
  storetest::WriteAll(path(), torn);
  auto o = queue::Open(path(), clock_);
  ASSERT_NE(o.queue, nullptr);
  ASSERT_FALSE(o.status.has_value());
  EXPECT_EQ(o.status.error().Message(),
            "queue " + path() +
                " was unreadable and has been moved to journal.json.corrupt-20260501-060000; starting empty, so "
                "anything not yet acked will be sent again: unexpected end of JSON input");
  EXPECT_TRUE(o.queue->Entries().empty());
  EXPECT_EQ(storetest::ReadAll(path() + ".corrupt-20260501-060000"), torn);
  EXPECT_FALSE(storetest::Exists(path()));

  // When it cannot be moved aside there is no queue to overwrite it later.
  std::filesystem::remove(path() + ".corrupt-20260501-060000");
  // A folder at the aside name makes the move fail. No queue is returned, so no later Save can
  // overwrite the torn journal, which is left as it was.
  std::filesystem::create_directories(path() + ".corrupt-20260501-060000/in-the-way");
  storetest::WriteAll(path(), torn);
  auto stuck = queue::Open(path(), clock_);
  EXPECT_EQ(stuck.queue, nullptr);
  ASSERT_FALSE(stuck.status.has_value());
  EXPECT_EQ(stuck.status.error().Message(), "queue " + path() + " is unreadable: unexpected end of JSON input");
  EXPECT_EQ(storetest::ReadAll(path()), torn);
}

// A value of the wrong kind costs its entry alone: the entry is dropped and
// named with where the value sits, the others are kept, and the file as it
// was is kept aside. Only a journal whose entries are no list is moved
// aside whole.
TEST_F(QueueTest, AValueOfTheWrongKindDropsOnlyItsEntry) {
  std::filesystem::create_directories(dir_ / "service");
  const std::string good = R"({"hash":")" + kA + R"(","stem":"A1","state":"quarantined"})";
  const std::string kept = "; the other entries are kept, and the file as it was is kept as journal.json.corrupt-20260501-100000: ";
  // The message names the dropped entry by stem and key, by key alone, or, when several are
  // dropped, by a count plus the stems it has. Each reason gives the value's place in the file,
  // the kind expected and the value found.
  struct Case {
    std::string entries;
    std::string said;
  } cases[] = {
      {"[" + good + R"(,{"hash":")" + kB + R"(","stem":"B2","attempts":"3"}])",
       "entry B2 (key " + kB + ") could not be read and was dropped" + kept +
           R"("entries[1].attempts" must be a whole number, not "3")"},
      {R"([{"hash":")" + kB + R"(","wait":true},)" + good + "]",
       "entry key " + kB + " could not be read and was dropped" + kept +
           R"("entries[0].wait" must be a duration such as "1m30s" or a number of nanoseconds, not true)"},
      {"[" + good + R"(,{"wait":"soon"},{"stem":"C3","changed":"yesterday"}])",
       "2 entries could not be read and were dropped (without a name, C3)" + kept +
           R"("entries[1].wait" must be a duration such as "1m30s" or a number of nanoseconds, not "soon"; )"
           R"("entries[2].changed" must be a time such as "2026-05-01T10:00:00Z", not "yesterday")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries);
    const std::string text = R"({"version":1,"entries":)" + c.entries + "}";
    storetest::WriteAll(path(), text);
    auto o = queue::Open(path(), clock_);
    ASSERT_NE(o.queue, nullptr);
    ASSERT_FALSE(o.status.has_value());
    EXPECT_EQ(o.status.error().Message(), "queue " + path() + ": " + c.said);
    ASSERT_EQ(o.queue->Entries().size(), 1u);
    EXPECT_EQ(o.queue->Lookup(kA)->State, queue::kQuarantined);
    EXPECT_EQ(storetest::ReadAll(path() + ".corrupt-20260501-100000"), text);
    // The next save writes the journal again, without the dropped entry.
    ASSERT_TRUE(o.queue->Save());
    auto again = queue::Open(path(), clock_);
    EXPECT_TRUE(again.status.has_value());
    EXPECT_EQ(again.queue->Entries().size(), 1u);
    std::filesystem::remove(path() + ".corrupt-20260501-100000");
  }
  // An entries value that is an object rather than a list fails the whole file, which is moved
  // aside like a torn one.
  storetest::WriteAll(path(), R"({"version":1,"entries":{}})");
  auto whole = queue::Open(path(), clock_);
  ASSERT_FALSE(whole.status.has_value());
  EXPECT_TRUE(whole.status.error().Message().ends_with(R"(will be sent again: "entries" must be a list, not an object)"))
      << whole.status.error().Message();
}

TEST_F(QueueTest, AJournalThatCannotBeReadGivesNoQueue) {
  // A folder at the journal's path cannot be read as a file. No queue is returned, and the message
  // starts with the queue path followed by the read error.
  std::filesystem::create_directories(path());
  auto o = queue::Open(path(), clock_);
  EXPECT_EQ(o.queue, nullptr);
  ASSERT_FALSE(o.status.has_value());
  EXPECT_EQ(o.status.error().Message().rfind("queue " + path() + ": read " + path() + ": ", 0), 0u)
      << o.status.error().Message();
}

}  // namespace
