// A runner over a temporary configuration directory, journal and export
// folder, with a fake clock and captured output, for tests that act on the
// runner directly.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include "agent/runner.h"
#include "base/fake_clock.h"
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
  agent::runner r;
  std::string configDir, exportDir;

  Fixture() {
    configDir = tmp / "config";
    exportDir = tmp / "export";
    std::filesystem::create_directories(configDir);
    std::filesystem::create_directories(exportDir);
    r.clock = &clock;
    r.work = &work;
    r.out = &out;
    r.err = &err;
    r.configDir = configDir;
    r.dir = exportDir;
    r.qPath = tmp / "journal.json";
    r.q = queue::Open(r.qPath, clock).queue;
    r.scanner = ems::NewScanner(exportDir);
    r.scanner.Now = [this] { return base::Now(clock); };
    r.interval = std::chrono::seconds(15);
  }

  base::Time now() { return base::Now(clock); }
  std::string statusText() { return storetest::ReadAll(config::ServiceDir(configDir) + "/status.json"); }
};

}  // namespace runnertest
