// A writer of the journal and the spool is killed with SIGKILL at random
// moments; after every kill both must read back: the journal parses, every
// spooled document is whole, and every entry still waiting for delivery has
// its document.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "testing/fake_clock.h"
#include "fmt/format.h"
#include "queue/queue.h"
#include "spool/spool.h"
#include "storetest/temp_dir.h"

extern char** environ;

namespace {

// True when doc is exactly what the child wrote for its index.
bool whole(const std::string& doc) {
  long i = 0;
  size_t n = 0;
  int used = 0;
  if (std::sscanf(doc.c_str(), "<doc i=%ld n=%zu>%n", &i, &n, &used) != 2 || used == 0) return false;
  if (doc.size() != static_cast<size_t>(used) + n + 6 || !doc.ends_with("</doc>")) return false;
  for (size_t j = 0; j < n; ++j)
    if (doc[used + j] != static_cast<char>('a' + (i * 31 + static_cast<long>(j)) % 26)) return false;
  return true;
}

TEST(CrashSafety, KilledWritersLeaveReadableJournalAndWholeDocuments) {
  storetest::TempDir dir;
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> pause(0, 30);
  SCOPED_TRACE("seed " + std::to_string(seed));

  int documentsSeen = 0;
  for (int round = 0; round < 15; ++round) {
    std::string first = std::to_string(1 + round * 1000000L);
    std::vector<char*> argv = {const_cast<char*>(CRASH_CHILD), const_cast<char*>(dir.path().c_str()),
                               first.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, CRASH_CHILD, nullptr, nullptr, argv.data(), environ), 0);
    // Let the writer get going (its first save), then kill it at a random moment.
    for (int i = 0; i < 5000 && !storetest::Exists(dir / "journal.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(rng)));
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << "the writer stopped by itself in round " << round;

    base::FakeClock clock;
    auto journal = queue::Open(dir / "journal.json", clock);
    ASSERT_NE(journal.queue, nullptr) << "round " << round;
    ASSERT_TRUE(journal.status.has_value()) << journal.status.error().Message();
    auto s = spool::Open(dir / "spool", 0);
    ASSERT_TRUE(s.has_value());
    for (const std::string& key : s->Digests()) {
      auto doc = s->Get(key);
      ASSERT_TRUE(doc.has_value()) << key;
      ASSERT_TRUE(whole(*doc)) << "torn document " << key << " in round " << round;
      documentsSeen++;
    }
    for (const queue::Entry& e : journal.queue->Entries())
      if (e.State == queue::kConverted) ASSERT_TRUE(s->Has(e.Hash)) << "lost document " << e.Hash;
  }
  EXPECT_GT(documentsSeen, 0);
}

}  // namespace
