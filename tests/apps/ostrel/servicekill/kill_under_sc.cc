// The Windows service under Wine's service manager, ended as a power cut
// ends it, while sets are replaced as it holds them (replaced.h). Each
// round the service is started with `wine sc start`, as a shop starts it,
// and ended by ending the whole Wine instance (`wineserver -k`): after a
// TerminateProcess Wine's service manager goes on reporting the service as
// running, so sc could not start it again, where a Wine started afresh, as
// a machine after a power cut, knows nothing running. At the end every
// estimate's last export reached the backend whole and is shipped under its
// own content hash, no document mixes two exports, and the journal names
// nothing that no export had.
//
// A Linux program that the Windows build's suite runs beside Wine: the
// fake backend and the ledger must outlive every power cut of Wine.
//
//   OSTREL_WINDOWS_PROGRAM=.../ostrel.exe OSTREL_WINE_RUN=scripts/wine-run
//   WINEPREFIX=<a prefix of this test's own> servicekill_sc_test
//
// Nothing else may run in the prefix meanwhile: the power cut ends it too.
// OSTREL_KILL_ROUNDS sets more rounds than the few of an ordinary run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "apps/ostrel/servicekill/replaced.h"
#include "apps/ostrel/servicekill/under_sc.h"
#include "auth/credential.h"
#include "base/clock.h"
#include "fakebackend/fake_backend.h"
#include "queue/queue.h"
#include "storetest/eventually.h"
#include "storetest/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ServiceUnderScKills : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string missing = sc.Missing(); !missing.empty()) GTEST_SKIP() << missing;
    fake.AddUser("shop@example.com", "shop-password");
    std::string failed = sc.Install(fake.BaseUrl(), "shop@example.com", "shop-password",
                                    "-interval 300ms -quiet 100ms -html=false");
    ASSERT_EQ(failed, "");
  }

  void TearDown() override {
    if (IsSkipped()) return;
    if (HasFailure()) {
      std::string log = storetest::ReadAll(sc.serviceDir / "logs/ostrel.log");
      std::cerr << "the service's log, last part:\n" << log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
    }
    sc.PowerCut();
  }

  void start() {
    undersc::Ran started = sc.Start();
    ASSERT_EQ(started.code, 0) << "sc start: " << started.out;
  }

  bool spoolEmpty() const {
    std::error_code ec;
    return fs::directory_iterator(sc.serviceDir / "spool", ec) == fs::directory_iterator();
  }

  std::vector<queue::Entry> journal() const {
    const fs::path path = sc.serviceDir / "journal.json";
    if (!fs::exists(path)) return {};
    auto entries = queue::Decode(storetest::ReadAll(path));
    return entries ? *entries : std::vector<queue::Entry>{};
  }

  undersc::Service sc;
  storetest::TempDir tmp;
  fakebackend::FakeBackend fake;
};

TEST_F(ServiceUnderScKills, SetsReplacedWhileHeldAreNeitherMixedNorLost) {
  auth::SetServerOffset(base::Duration(0));
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  replaced::Ledger ledger(sc.exportDir, tmp / "scratch");
  // The random moments run from Wine's boot to past the pass's end.
  const int kills = replaced::KillRounds(ledger, fake, replaced::Rounds(4), rng, 60s, 3000ms, [&] { start(); },
                                         [&] { sc.PowerCut(); });

  // A run left alone brings every estimate home as last written, and stops
  // when the service manager asks.
  auto home = [&] { return spoolEmpty() && ledger.Home(fake.Requests(), journal()); };
  start();
  EXPECT_TRUE(storetest::Eventually(home, 120s, 100ms));
  EXPECT_TRUE(sc.Stop(60s)) << "the service did not stop";

  replaced::Figures figures = ledger.Count(fake.Requests(), journal());
  figures.kills = kills;
  replaced::Report("sets replaced under power cuts of Wine, the service started by sc", figures);
}

}  // namespace
