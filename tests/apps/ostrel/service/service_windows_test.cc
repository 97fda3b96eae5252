// The agent program as a shop runs it: installed with sc as the service
// "Ostrel", started and stopped by the service manager, delivering to a
// fake backend on loopback.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "apps/ostrel/convert/realistic_set.h"
#include "apps/ostrel/service/soak.h"
#include "config/config.h"
#include "fakebackend/fake_backend.h"
#include "fakebackend/signed_in_config.h"
#include "status/status.h"
#include "storetest/temp_dir.h"
#include "storetest/eventually.h"
#include "wintest/sc.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::wstring wide(const std::string& s) { return fs::path(s).wstring(); }

class ServiceUnderSc : public ::testing::Test {
 protected:
  void SetUp() override {
    remove();  // left over from a run that did not finish
    if (defaultConfigDir) fs::remove_all(configDir);
    fs::create_directories(configDir);
    fs::create_directories(exportDir);
    ASSERT_TRUE(fakebackend::WriteSignedInConfig(fake, configDir));
  }
  void TearDown() override {
    remove();
    if (defaultConfigDir) fs::remove_all(configDir);
  }

  // Installs the service with the command line a shop's installer gives
  // it, these options added (and the test's configuration directory unless
  // the test uses the default one).
  void install(const std::vector<std::string>& options) {
    std::wstring line = L"\\\"" + wide(wintest::FullPath(OSTREL_PROGRAM)) + L"\\\" run";
    if (!defaultConfigDir) line += L" -config-dir \\\"" + wide(configDir) + L"\\\"";
    for (const std::string& o : options) line += L" " + wide(o);
    line += L" \\\"" + wide(exportDir) + L"\\\"";
    wintest::Ran created = wintest::RunSc(L"create Ostrel binPath= \"" + line + L"\"");
    ASSERT_TRUE(created.started && created.code == 0) << created.out;
  }
  void start() {
    wintest::Ran started = wintest::RunSc(L"start Ostrel");
    // Wine's sc says nothing of why a start failed: what the manager and
    // the service's log say instead.
    ASSERT_EQ(started.code, 0u) << started.out << "\nsc queryex Ostrel:\n"
                                << wintest::RunSc(L"queryex Ostrel").out << "\nthe service's log:\n"
                                << soak::ReadFile(config::ServiceDir(configDir) + "\\logs\\ostrel.log");
    EXPECT_TRUE(storetest::Eventually([] { return wintest::ScState(L"Ostrel") == "4"; }, 30s, 200ms));
  }
  void stop() {
    wintest::RunSc(L"stop Ostrel");
    EXPECT_TRUE(storetest::Eventually([] { return wintest::ScState(L"Ostrel") == "1"; }, 40s, 200ms));
  }
  static void remove() {
    if (wintest::ScState(L"Ostrel").empty()) return;
    wintest::RunSc(L"stop Ostrel");
    storetest::Eventually([] { return wintest::ScState(L"Ostrel") != "3" && wintest::ScState(L"Ostrel") != "4"; }, 40s, 200ms);
    wintest::RunSc(L"delete Ostrel");
  }

  // The estimates whose documents the backend took, by the stem their
  // envelope names them with, each as often as it was posted.
  std::multiset<std::string> delivered() const {
    std::multiset<std::string> out;
    for (const auto& req : fake.Requests())
      if (req.method == "POST" && req.path == "/v1/ingest/bms")
        for (const std::string& stem : written)
          if (req.body.find(">" + stem + "<") != std::string::npos) out.insert(stem);
    return out;
  }
  bool deliveredAll(const std::set<std::string>& stems) const {
    auto got = delivered();
    for (const auto& s : stems)
      if (!got.contains(s)) return false;
    return true;
  }

  void writeSet(const std::string& stem) {
    ASSERT_TRUE(convtest::writeDistinctSet(exportDir, stem, 3));
    written.push_back(stem);
  }

  std::optional<status::Status> heartbeat() const { return status::Read(config::ServiceDir(configDir)); }

  storetest::TempDir tmp;
  bool defaultConfigDir = false;
  std::string configDir = tmp / "config";
  std::string exportDir = tmp / "export";
  fakebackend::FakeBackend fake;
  std::vector<std::string> written;
};

// The first pass delivers what waits at the start; a set written after it
// must be seen by a later pass, which only the loop's timers start. The
// stop leaves a heartbeat that says so.
TEST_F(ServiceUnderSc, KeepsPassingAfterItsFirstPass) {
  for (const char* stem : {"A1", "A2", "A3"}) writeSet(stem);
  install({"-interval", "5s", "-html=false"});
  start();
  EXPECT_TRUE(storetest::Eventually([&] { return deliveredAll({"A1", "A2", "A3"}); }, 60s))
      << "the first pass delivered " << delivered().size() << " of 3";
  writeSet("LATE1");
  EXPECT_TRUE(storetest::Eventually([&] { return deliveredAll({"LATE1"}); }, 60s))
      << "a set written after the first pass was not delivered; heartbeat at "
      << (heartbeat() ? heartbeat()->At.Format("15:04:05") : std::string("none"));
  EXPECT_TRUE(storetest::Eventually([&] {
    auto beat = heartbeat();
    return beat && beat->Arriving == 0 && beat->Waiting == 0;
  }, 20s));
  stop();
  EXPECT_EQ(delivered().size(), 4u);
  // The last heartbeat tells the window at once that the service stopped.
  auto beat = heartbeat();
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->State, "stopped");
  EXPECT_FALSE(beat->Alive(base::Now(base::RealClock())));
}

// Started as a shop's installer registers it, without -config-dir: the
// service finds the configuration the window and the command line use in
// the machine's ProgramData folder, whatever its own environment says.
class DefaultFolderUnderSc : public ServiceUnderSc {
 protected:
  DefaultFolderUnderSc() {
    defaultConfigDir = true;
    configDir = config::DefaultDir();
  }
};

TEST_F(DefaultFolderUnderSc, UsesTheMachinesProgramDataFolder) {
  ASSERT_EQ(configDir, "C:\\ProgramData\\ostrel");
  writeSet("D1");
  install({"-interval", "5s", "-html=false"});
  start();
  EXPECT_TRUE(storetest::Eventually([&] { return deliveredAll({"D1"}); }, 60s))
      << "nothing delivered; the sign-in in " << configDir << " did not reach the service";
  EXPECT_TRUE(fs::exists(configDir + "\\service\\logs\\ostrel.log"));
  stop();
}

// The export folder lies on a share that is not there at boot: the service
// waits for it, saying why in its heartbeat, and delivers once it appears.
TEST_F(ServiceUnderSc, WaitsForAnExportFolderThatIsNotThereYet) {
  fs::remove_all(exportDir);
  install({"-interval", "5s", "-html=false"});
  start();
  std::optional<status::Status> beat;
  EXPECT_TRUE(storetest::Eventually([&] {
    beat = heartbeat();
    return beat && beat->State == "waiting";
  }, 60s)) << "no waiting heartbeat; state " << wintest::ScState(L"Ostrel");
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->ScanError, "directory not found: " + exportDir);
  EXPECT_EQ(wintest::ScState(L"Ostrel"), "4");
  fs::create_directories(exportDir);
  writeSet("B1");
  EXPECT_TRUE(storetest::Eventually([&] { return deliveredAll({"B1"}); }, 60s))
      << "the set in the folder that appeared was not delivered";
  stop();
}

// A run whose work fails on its own stops with a service-specific exit
// code, so that the service manager's recovery actions apply; a stop that
// was asked for is a clean one.
TEST_F(ServiceUnderSc, AWorkThatFailsStopsWithAServiceSpecificExitCode) {
  install({"-out-dir", exportDir});  // refused: output into the watched folder
  wintest::RunSc(L"start Ostrel");
  std::string report;
  EXPECT_TRUE(storetest::Eventually([&] {
    report = wintest::RunSc(L"query Ostrel").out;
    return wintest::ScField(report, "STATE") == "1";
  }, 60s, 200ms)) << report;
  EXPECT_EQ(wintest::ScField(report, "WIN32_EXIT_CODE"), "1066") << report;  // ERROR_SERVICE_SPECIFIC_ERROR
  EXPECT_EQ(wintest::ScField(report, "SERVICE_EXIT_CODE"), "1") << report;
  const std::string logged = soak::ReadFile(config::ServiceDir(configDir) + "\\logs\\ostrel.log");
  EXPECT_NE(logged.find("refusing to write output into the watched directory"), std::string::npos) << logged;
}

// What preparing the configuration folders says comes before the log is
// open, and the standard error of a service leads nowhere: it must reach
// ostrel.log. A journal left in the configuration directory that cannot be
// moved into the service dir (held open here) is such a line.
TEST_F(ServiceUnderSc, WhatPreparingTheFoldersSaysReachesTheLog) {
  const std::string planted = configDir + "\\journal.json";
  storetest::WriteAll(planted, "{}");
  HANDLE held = CreateFileW(wide(planted).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  install({"-interval", "5s", "-html=false"});
  start();
  const std::string logPath = config::ServiceDir(configDir) + "\\logs\\ostrel.log";
  EXPECT_TRUE(storetest::Eventually([&] { return heartbeat().has_value(); }, 60s));
  stop();
  CloseHandle(held);
  const std::string logged = soak::ReadFile(logPath);
  EXPECT_NE(logged.find("could not move journal.json into " + config::ServiceDir(configDir)), std::string::npos)
      << logged;
}

// Sets arrive while the service runs; it is stopped during a delivery and
// started again by the service manager (see soak.h).
// An IT person tries the program in a console while the service runs on
// the same configuration folder: the console run refuses, naming the
// service's process, and leaves the service's heartbeat alone.
TEST_F(ServiceUnderSc, AConsoleRunBesideItRefusesNamingIt) {
  install({"-interval", "5s", "-html=false"});
  start();
  ASSERT_TRUE(storetest::Eventually([&] { return heartbeat() && heartbeat()->State == "running"; }, 60s));
  const int64_t service = heartbeat()->PID;
  const std::wstring line = L"\"" + wide(wintest::FullPath(OSTREL_PROGRAM)) + L"\" run -once -config-dir \"" +
                            wide(configDir) + L"\" \"" + wide(exportDir) + L"\"";
  wintest::Ran console = wintest::RunCommand(line);
  ASSERT_TRUE(console.started);
  EXPECT_EQ(console.code, 1u) << console.out;
  EXPECT_NE(console.out.find("ostrel run: another run of the service uses " + configDir + " (process " +
                             std::to_string(service) + "); stop it first"),
            std::string::npos)
      << console.out;
  EXPECT_EQ(heartbeat()->PID, service);
  stop();
}

TEST_F(ServiceUnderSc, SoakedWhileSetsArriveAndStoppedDuringADelivery) {
  const soak::Schedule schedule = soak::Chosen();
  install(soak::RunOptions());
  start();
  if (HasFatalFailure()) return;
  soak::Run run(fake, exportDir, tmp / "staging", config::ServiceDir(configDir));
  run.Arrive(schedule, [&] { stop(); }, [&] { start(); });
  const std::string logPath = config::ServiceDir(configDir) + "\\logs\\ostrel.log";
  run.Check([&] { return soak::ReadFile(logPath); });
  stop();
  if (schedule.longForm) std::cout << run.Figures(soak::ReadFile(logPath)) << "\n";
}

}  // namespace
