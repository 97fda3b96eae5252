// The service itself, the real program, is killed with SIGKILL while EMS
// sets arrive and leave the export folder: at random moments, and right
// after the backend took a delivery, before the service could record it.
// Whatever the moment, every estimate that went out must end "shipped" in
// the journal under its own name, nothing may be left in the spool, and a
// resend asked from the window must really offer the estimate to the backend
// again, or say why it cannot once the set has left the folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/credential.h"
#include "base/clock.h"
#include "config/config.h"
#include "apps/ostrel/convert/realistic_set.h"
#include "apps/ostrel/servicekill/replaced.h"
#include "fakebackend/agent_program.h"
#include "fakebackend/fake_backend.h"
#include "queue/queue.h"
#include "resend/resend.h"
#include "secret/store.h"
#include "status/status.h"
#include "storetest/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServiceUnderKills : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fakebackend::PrepareSignedIn(fake, tmp.path(), configDir, exportDir));
  }

  void TearDown() override {
    if (HasFailure()) {
      std::string log = storetest::ReadAll(tmp / "run.log");
      std::cerr << "the service's output, last part:\n" << log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
    }
  }

  // The service as the service manager starts it, its output in a log.
  pid_t start() {
    pid_t pid = fakebackend::StartLogged(OSTREL_PROGRAM,
                                         {OSTREL_PROGRAM, "run", "-config-dir", configDir, "-interval", "150ms",
                                          "-quiet", "50ms", "-html=false", exportDir},
                                         tmp / "run.log");
    EXPECT_NE(pid, 0);
    return pid;
  }

  static void end(pid_t pid, int sig) {
    ::kill(pid, sig);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }

  // One estimate of its own: its envelope names it, so no two sets share
  // their content or their estimate number.
  bool writeEstimate(const std::string& stem, int lines) { return convtest::writeDistinctSet(exportDir, stem, lines); }

  size_t deliveries() const { return fake.Count("POST", "/v1/ingest/bms"); }

  bool spoolEmpty() const {
    std::error_code ec;
    return fs::directory_iterator(config::ServiceDir(configDir) + "/spool", ec) == fs::directory_iterator();
  }

  // The journal as the window reads it, or nothing while it cannot be read.
  std::vector<queue::Entry> journal() const {
    const std::string path = config::ServiceDir(configDir) + "/journal.json";
    if (!fs::exists(path)) return {};
    auto entries = queue::Decode(storetest::ReadAll(path));
    return entries ? *entries : std::vector<queue::Entry>{};
  }

  // The estimates the backend received, by the document ID their envelope
  // gave them, and those still in the export folder.
  std::set<std::string> owed() const {
    std::set<std::string> out;
    for (const auto& req : fake.Requests())
      if (req.method == "POST" && req.path == "/v1/ingest/bms")
        for (const std::string& stem : written)
          if (req.body.find(">" + stem + "<") != std::string::npos) out.insert(stem);
    for (const std::string& stem : written)
      if (fs::exists(exportDir + "/" + stem + ".ENV")) out.insert(stem);
    return out;
  }

  // Every estimate that went out or is still to go is shipped under its own
  // name, nothing stands under a name the spool made up, and the spool is
  // empty.
  ::testing::AssertionResult settled() const {
    std::set<std::string> shipped;
    for (const queue::Entry& e : journal()) {
      if (e.Stem.starts_with("spooled-")) return ::testing::AssertionFailure() << "placeholder entry " << e.Stem;
      if (e.State == queue::kShipped) shipped.insert(e.Stem);
    }
    for (const std::string& stem : owed())
      if (!shipped.contains(stem)) return ::testing::AssertionFailure() << stem << " is not shipped";
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(config::ServiceDir(configDir) + "/spool", ec))
      return ::testing::AssertionFailure() << "left in the spool: " << f.path().filename();
    // A journal set aside as unreadable would have forgotten what it held.
    for (const auto& f : fs::directory_iterator(config::ServiceDir(configDir), ec))
      if (f.path().filename().string().starts_with("journal.json.corrupt-"))
        return ::testing::AssertionFailure() << "the journal was set aside: " << f.path().filename();
    return ::testing::AssertionSuccess();
  }

  // Since the request numbered from, the backend was offered a document of
  // the estimate: uploaded, or asked after by the digest of one it took.
  bool offeredAgain(const std::string& stem, size_t from) const {
    const std::vector<fakebackend::Recorded> reqs = fake.Requests();
    std::set<std::string> digests;
    for (const auto& req : reqs)
      if (req.method == "POST" && req.path == "/v1/ingest/bms" && req.body.find(">" + stem + "<") != std::string::npos)
        digests.insert(fakebackend::Sha256Hex(req.body));
    for (size_t i = from; i < reqs.size(); ++i) {
      const auto& req = reqs[i];
      if (req.method == "POST" && req.path == "/v1/ingest/bms" && req.body.find(">" + stem + "<") != std::string::npos)
        return true;
      if (req.method == "HEAD" && req.path.starts_with("/v1/ingest/bms/") &&
          digests.contains(req.path.substr(req.path.rfind('/') + 1)))
        return true;
    }
    return false;
  }

  // Waits up to limit for what() to hold.
  template <class F>
  static bool waitFor(F what, std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (what()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return what();
  }

  storetest::TempDir tmp;
  std::string configDir = tmp / "config";
  std::string exportDir = tmp / "export";
  fakebackend::FakeBackend fake;
  std::vector<std::string> written;
};

TEST_F(ServiceUnderKills, EveryDeliveredEstimateEndsShippedUnderItsOwnNameAndResends) {
  auth::SetServerOffset(base::Duration(0));
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));

  int afterDelivery = 0;
  for (int round = 0; round < 24; ++round) {
    std::string stem = "E" + std::to_string(100 + round);
    ASSERT_TRUE(writeEstimate(stem, 2 + round % 3));
    written.push_back(stem);
    // Some sets leave the folder once they may have gone out.
    if (round >= 2 && round % 3 == 0) {
      const std::string gone = written[round - 2];
      for (const auto& f : fs::directory_iterator(exportDir))
        if (f.path().filename().string().starts_with(gone)) fs::remove(f.path());
    }
    const size_t before = deliveries();
    pid_t pid = start();
    if (round % 2 == 0) {
      // Between a delivery and the journal's save: the backend holds the
      // document, the service may or may not have written that down.
      if (waitFor([&] { return deliveries() > before; }, 10s)) ++afterDelivery;
      std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 20000)(rng)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 900)(rng)));
    }
    end(pid, SIGKILL);
  }
  EXPECT_GT(afterDelivery, 6) << "too few kills fell after a delivery";

  // A run left alone brings everything home.
  pid_t pid = start();
  EXPECT_TRUE(waitFor([&] { return bool(settled()); }, 30s)) << settled().message();
  end(pid, SIGTERM);

  // A resend of each estimate still in the folder is offered again, and
  // since its document is unchanged the backend holds it already, which
  // the outcome says; one whose set has left says why it cannot.
  std::vector<std::string> present, gone;
  for (const std::string& stem : written)
    (fs::exists(exportDir + "/" + stem + ".ENV") ? present : gone).push_back(stem);
  ASSERT_FALSE(present.empty());
  ASSERT_FALSE(gone.empty());
  for (const std::string& stem : written) ASSERT_TRUE(resend::Ask(configDir, stem).has_value());
  const size_t seen = fake.Requests().size();
  const std::string noSet =
      "not in the export folder any more, so there is nothing to convert it from; anything still waiting to be "
      "sent is kept";
  // Only a set that left before any run saw it has no record to tell that
  // it was there; one the backend received always has.
  const std::string noRecord =
      "there is no record of this estimate and no export of it in the export folder, so there is nothing to send; "
      "check the estimate number, or export it from the estimating system";
  std::set<std::string> recorded = owed();
  for (const queue::Entry& e : journal()) recorded.insert(e.Stem);
  auto expected = [&](const std::string& stem) {
    if (std::find(present.begin(), present.end(), stem) != present.end())
      return std::string("the backend already holds this exact document, so nothing new was delivered");
    return recorded.contains(stem) ? noSet : noRecord;
  };
  pid = start();
  auto outcomes = [&] {
    auto beat = status::Read(config::ServiceDir(configDir));
    if (!beat) return false;
    for (const std::string& stem : written) {
      auto it = beat->Resends.find(stem);
      if (it == beat->Resends.end() || it->second.Result != expected(stem)) return false;
    }
    return true;
  };
  EXPECT_TRUE(waitFor(outcomes, 30s));
  end(pid, SIGTERM);
  auto beat = status::Read(config::ServiceDir(configDir));
  ASSERT_TRUE(beat);
  for (const std::string& stem : written) EXPECT_EQ(beat->Resends[stem].Result, expected(stem)) << stem;
  for (const std::string& stem : present)
    EXPECT_TRUE(offeredAgain(stem, seen)) << stem << " was not offered to the backend again";
  EXPECT_TRUE(resend::Pending(configDir).empty());
  EXPECT_TRUE(settled()) << settled().message();
}


// Sets replaced while the service holds them, under kills. Each round two
// new estimates settle in the folder; while the backend keeps the service
// waiting in a pre-check, the estimating system writes the next supplement
// of the later one over it (every table keeping its size in one round, not
// in the next), so the pass that judged it ready reads it only afterwards;
// then the service is killed, after a delivery or at a random moment. At
// the end every estimate's last export reached the backend whole and is
// shipped under its own content hash, no document mixes two exports, and
// the journal names nothing that no export had. OSTREL_KILL_ROUNDS sets
// more rounds than the dozen of an ordinary run.
TEST_F(ServiceUnderKills, SetsReplacedWhileHeldAreNeitherMixedNorLost) {
  auth::SetServerOffset(base::Duration(0));
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  replaced::Ledger ledger(exportDir, tmp / "scratch");
  pid_t pid = 0;
  const int kills = replaced::KillRounds(
      ledger, fake, replaced::Rounds(12), rng, 10s, 900ms, [&] { pid = start(); }, [&] { end(pid, SIGKILL); });

  // A run left alone brings every estimate home as last written.
  auto home = [&] { return spoolEmpty() && ledger.Home(fake.Requests(), journal()); };
  pid = start();
  EXPECT_TRUE(waitFor(home, 30s));
  end(pid, SIGTERM);

  replaced::Figures figures = ledger.Count(fake.Requests(), journal());
  figures.kills = kills;
  replaced::Report("sets replaced under kills", figures);
}

}  // namespace
