// The resident memory of the agent program, run as the service manager runs
// it against the fake backend (with the environment the Linux unit file
// gives it, and the group the package makes; see startAsAtAShop), once it
// idles over an export folder of N shipped estimates: started afresh on a journal that shows every set
// shipped, it reads each set once, and from then on only looks. The figure
// per set is the growth over the empty folder, measured in the same run;
// anon_MiB and file_MiB split the idle figure into the process's own memory
// and the pages of the program and its libraries mapped from their files.
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/build_info.h"
#include "base/clock.h"
#include "config/config.h"
#include "ems/scanner.h"
#include "ems/transaction.h"
#include "estimates.h"
#include "fakebackend/fake_backend.h"
#include "fakebackend/agent_program.h"
#include "platform/host.h"
#include "queue/queue.h"
#include "status/status.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The journal a run that shipped every set of dir leaves behind.
void journalAllShipped(const std::string& dir, const std::string& path) {
  ems::Scanner s = ems::NewScanner(dir);
  s.Quiet = base::Duration::zero();
  s.OpenCheck = false;
  (void)s.Scan();
  auto q = queue::Open(path, base::RealClock()).queue;
  auto sets = s.Scan();
  for (const ems::Set& set : *sets) {
    auto tx = ems::Read(set, true);
    if (!tx) {
      std::fprintf(stderr, "%s\n", tx.error().Message().c_str());
      std::abort();
    }
    q->Note(tx->ContentHash, set.Stem, tx->Vendor, static_cast<int>(tx->Supplement), base::BuildVersion());
    q->Describe(tx->ContentHash, tx->Vehicle());
    q->Identify(tx->ContentHash, tx->EstimateFile);
    q->Advance(tx->ContentHash, queue::kShipped);
  }
  if (!q->Save()) std::abort();
}

// Sets in this process, for the service it starts, the variables the unit
// file's Environment= lines give the service, so that the figure is what a
// shop's service uses. The unit's lines hold plain NAME=VALUE words.
void useUnitEnvironment() {
  std::ifstream unit(OSTREL_UNIT_FILE);
  if (!unit) {
    std::fprintf(stderr, "cannot read %s\n", OSTREL_UNIT_FILE);
    std::abort();
  }
  for (std::string line; std::getline(unit, line);) {
    if (!line.starts_with("Environment=")) continue;
    std::istringstream words(line.substr(std::strlen("Environment=")));
    for (std::string word; words >> word;)
      if (auto eq = word.find('='); eq != std::string::npos)
        ::setenv(word.substr(0, eq).c_str(), word.substr(eq + 1).c_str(), 1);
  }
}

// The group the package makes for the desktop users, which the service
// looks up at every start. A shop's system file of groups holds it, so
// that file answers; on a machine without it the lookup goes on to the
// other sources nsswitch.conf names, which load libraries of their own
// (libnss_systemd: about 0.35 MB that no shop's service has).
constexpr char kShopGroup[] = "ostrel";

// A copy of the system's file of groups with the shop group added under a
// number no group has; empty when none is free.
std::string groupFileWithShopGroup(const fs::path& path) {
  gid_t gid = 990;
  while (gid > 100 && ::getgrgid(gid) != nullptr) --gid;
  if (::getgrgid(gid) != nullptr) return "";
  std::ifstream in("/etc/group");
  std::ofstream out(path);
  out << in.rdbuf() << kShopGroup << ":x:" << gid << ":\n";
  return out ? path.string() : "";
}

struct service {
  fs::path root = fs::temp_directory_path() / ("ostrel-idle-bench-" + std::to_string(platform::ProcessId()));
  std::string configDir = (root / "config").string();
  std::string exportDir = (root / "export").string();
  fakebackend::FakeBackend fake;
  pid_t pid = 0;
  bool shopGroup = false;  // the service found the shop group where a shop's does

  explicit service(int n) {
    fs::remove_all(root);
    fs::create_directories(configDir);
    benchdata::writeEstimates(exportDir, n);
    ::setenv("OSTREL_MACHINE_KEY", (root / "machine.key").c_str(), 1);
    if (!fakebackend::WriteSignedInConfig(fake, configDir)) std::abort();
    journalAllShipped(exportDir, config::ServiceDir(configDir) + "/journal.json");
  }
  ~service() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // Where this machine lacks the shop group and the benchmark runs as
  // root, the service runs in a mount namespace of its own whose file of
  // groups holds it (the program is the same process throughout: unshare
  // and the shell each replace themselves with the next).
  std::vector<std::string> startAsAtAShop(std::vector<std::string> args) {
    shopGroup = ::getgrnam(kShopGroup) != nullptr;
    if (shopGroup || ::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0) return args;
    const std::string groups = groupFileWithShopGroup(root / "group");
    if (groups.empty()) return args;
    shopGroup = true;
    std::vector<std::string> wrapped = {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                                        "mount --bind \"$0\" /etc/group && exec \"$@\"", groups};
    wrapped.insert(wrapped.end(), args.begin(), args.end());
    return wrapped;
  }

  void start() {
    useUnitEnvironment();
    auto args = startAsAtAShop({OSTREL_PROGRAM, "run", "-config-dir", configDir, "-interval", "1s", "-quiet", "50ms",
                                "-html=false", exportDir});
    const std::string program = args[0];
    pid = fakebackend::StartLogged(program, std::move(args), (root / "run.log").string());
    if (pid == 0) std::abort();
  }

  // Waits until the service has written its heartbeat count more times.
  void passes(int count) {
    std::optional<base::Time> last;
    for (int seen = 0; seen < count;) {
      std::this_thread::sleep_for(20ms);
      auto beat = status::Read(config::ServiceDir(configDir));
      if (beat && (!last || beat->At != *last)) {
        last = beat->At;
        ++seen;
      }
    }
  }
};

struct footprint {
  double idleMiB = 0;  // between passes
  double peakMiB = 0;  // during one
  // The idle figure's parts: memory of the process's own (the heap, stacks,
  // what relocations wrote) and pages of the program and its libraries
  // mapped from their files, which other processes share.
  double anonMiB = 0, fileMiB = 0;
  size_t deliveries = 0;
  bool shopGroup = false;
};

// A "NAME: N kB" line of /proc/PID/status, in KiB; 0 when unknown.
long statusKiB(pid_t pid, const char* name) {
  FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  const size_t len = std::strlen(name);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, name, len) == 0 && line[len] == ':' && std::sscanf(line + len + 1, "%ld", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// Samples the service's resident memory every 25 ms over a few passes:
// the lowest figure is its size between passes, the highest its size in one.
footprint measure(int n) {
  service s(n);
  s.start();
  s.passes(3);  // the first sight, the one read of every set, and a pass that only looks
  s.passes(3);
  footprint f;
  long low = 0, high = 0;
  for (auto until = std::chrono::steady_clock::now() + 6s; std::chrono::steady_clock::now() < until;) {
    long kib = benchdata::residentKiB(std::to_string(s.pid));
    if (kib > 0 && (low == 0 || kib < low)) {
      low = kib;
      f.anonMiB = static_cast<double>(statusKiB(s.pid, "RssAnon")) / 1024;
      f.fileMiB = static_cast<double>(statusKiB(s.pid, "RssFile")) / 1024;
    }
    high = std::max(high, kib);
    std::this_thread::sleep_for(25ms);
  }
  f.idleMiB = static_cast<double>(low) / 1024;
  f.peakMiB = static_cast<double>(high) / 1024;
  f.deliveries = s.fake.Count("POST", "/v1/ingest/bms");
  f.shopGroup = s.shopGroup;
  return f;
}

double emptyMiB() {
  static const double mib = measure(0).idleMiB;
  return mib;
}

void BM_IdleServiceMemory(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  footprint f;
  for (auto _ : state) f = measure(n);
  state.counters["idle_MiB"] = f.idleMiB;
  state.counters["pass_peak_MiB"] = f.peakMiB;
  state.counters["anon_MiB"] = f.anonMiB;
  state.counters["file_MiB"] = f.fileMiB;
  state.counters["empty_MiB"] = emptyMiB();
  if (n > 0) state.counters["KiB_per_set"] = (f.idleMiB - emptyMiB()) * 1024 / n;
  state.counters["deliveries"] = static_cast<double>(f.deliveries);  // 0: nothing was sent again
  state.counters["shop_group"] = f.shopGroup;  // 0: measured with the lookup a shop never makes
}
BENCHMARK(BM_IdleServiceMemory)->Arg(0)->Arg(500)->Arg(2000)->Arg(8000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
