// A runner over a temporary configuration directory, journal and export
// folder, with a fake clock and captured output, for tests that act on the
// runner directly.
#pragma once

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "agent/runner.h"
#include "testing/fake_clock.h"
#include "base/path.h"
#include "config/config.h"
#include "storetest/temp_dir.h"

namespace runnertest {

// 2026-05-01T10:00:00Z
inline constexpr int64_t kStart = 1777629600LL * 1000000000LL;

struct Fixture {
  storetest::TempDir tmp;
  base::FakeClock clock{kStart};
  std::ostringstream out, err;
  agent::gate work;
  std::string configDir = tmp / "config";
  std::string exportDir = tmp / "export";
  std::unique_ptr<agent::runner> owned = make();
  agent::runner& r = *owned;

  std::unique_ptr<agent::runner> make() {
    std::filesystem::create_directories(configDir);
    std::filesystem::create_directories(exportDir);
    return agent::newRunner({.clock = &clock,
                             .out = &out,
                             .err = &err,
                             .work = &work,
                             .dir = exportDir,
                             .configDir = configDir,
                             .q = queue::Open(tmp / "journal.json", clock).queue,
                             .qPath = tmp / "journal.json",
                             .interval = std::chrono::seconds(15)});
  }

  // A delivery client for the backend at url, signed in as its agent "agt_1".
  void signIn(const std::string& url) {
    auth::Credential cred{.Token = "agt_1", .Secret = "sekret", .Expires = base::Now(base::RealClock()).Add(std::chrono::hours(1))};
    r.cred = [cred] { return std::optional<auth::Credential>(cred); };
    r.backend = std::make_shared<deliver::Client>(*deliver::Client::New(url, r.cred));
    r.expectDelivery = true;
  }

  base::Time now() { return base::Now(clock); }
  std::string statusText() { return storetest::ReadAll(config::ServiceDir(configDir) + "/status.json"); }
};

}  // namespace runnertest
