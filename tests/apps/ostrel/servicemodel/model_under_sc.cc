// The model of model.h, shorter, with the Windows service under Wine's
// service manager: started with `sc start`, restarted with `sc stop` and
// `sc start`, killed as a power cut kills it (the whole Wine instance
// ends), signed in again with the Windows `ostrel login`. A Linux program
// that the Windows build's suite runs beside Wine (the test service_model
// there): the fake backend and the model must outlive every power cut.
//
//   OSTREL_WINDOWS_PROGRAM=.../ostrel.exe OSTREL_WINE_RUN=scripts/wine-run
//   WINEPREFIX=<a prefix of this test's own> servicemodel_sc_test
//
// OSTREL_MODEL_SEEDS and OSTREL_MODEL_STEPS as for the Linux model.
#include <iostream>

#include "apps/ostrel/servicekill/under_sc.h"
#include "apps/ostrel/servicemodel/model.h"
#include "auth/credential.h"

namespace servicemodel {
namespace {

// The seed and the number of steps of an ordinary run: Wine boots anew at
// every power cut, so each step takes seconds.
constexpr unsigned kScSeed = 7;
constexpr int kScSteps = 16;

class WineHost : public Host {
 public:
  std::string Missing() const { return sc_.Missing(); }

  bool Prepare(fakebackend::FakeBackend& fake) override {
    std::string failed = sc_.Install(fake.BaseUrl(), kEmail, kPassword, "-interval 300ms -quiet 100ms -html=false");
    if (!failed.empty()) ADD_FAILURE() << failed;
    return failed.empty();
  }
  std::string ConfigDir() const override { return sc_.configDir.string(); }
  std::string ExportDir() const override { return sc_.exportDir; }
  std::string ExportDirShown() const override { return undersc::Service::kExportDir; }

  void Start() override {
    undersc::Ran started = sc_.Start();
    ASSERT_EQ(started.code, 0) << "sc start: " << started.out;
    running_ = true;
  }
  void Stop() override {
    EXPECT_TRUE(sc_.Stop(60s)) << "the service did not stop";
    running_ = false;
  }
  void Kill() override {
    sc_.PowerCut();
    running_ = false;
  }
  bool Running() const override { return running_; }

  bool SignIn(std::string* out) override {
    undersc::Ran r = sc_.run({"wine", sc_.program, "login", "-config-dir", undersc::Service::kConfigDir, "-watch-dir",
                              undersc::Service::kExportDir, "-email", kEmail, "-password-stdin", "-force"},
                             std::string(kPassword) + "\n");
    *out = r.out;
    return r.code == 0;
  }

  std::string Log() const override { return storetest::ReadAll(sc_.serviceDir / "logs/ostrel.log"); }

  ~WineHost() override { sc_.PowerCut(); }

 private:
  mutable undersc::Service sc_;
  bool running_ = false;
};

TEST(ServiceModelUnderSc, RandomSurroundingsKeepEveryEstimateTrue) {
  WineHost host;
  if (std::string missing = host.Missing(); !missing.empty()) GTEST_SKIP() << missing;
  auth::SetServerOffset(base::Duration(0));
  const char* asked = std::getenv("OSTREL_MODEL_SEEDS");
  const unsigned seed = asked && *asked ? seeds().front() : kScSeed;
  const int count = std::getenv("OSTREL_MODEL_STEPS") ? steps() : kScSteps;
  storetest::TempDir tmp;
  Model m(seed, host, tmp / "scratch");
  ASSERT_TRUE(m.ok());
  m.settleLimit = 240s;
  m.Run(count);
  std::cout << "service model under sc: seed " << seed << ", " << m.StepsRun() << " steps\n";
  std::cout << m.StepList();
  if (HasFailure())
    ADD_FAILURE() << "seed " << seed << " broke something; its steps are listed above; the service's log, last part:\n"
                  << m.Log();
}

}  // namespace
}  // namespace servicemodel
