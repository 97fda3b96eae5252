// The agent program on one long estimate: `ostrel fixture -lines N` writes
// the set once per size, then `read` and `convert -html=false` of it run as
// processes of their own, as a shop runs them. Each run is timed from start
// to end (for the Windows program that includes Wine's start) and reports
// the peak resident memory the system counted for it.
//
//   build/bench/apps/ostrel/large_sets/large_sets_bench
//       the Linux program of this build
//   OSTREL_BENCH_WINDOWS=build-win build/bench/apps/ostrel/large_sets/large_sets_bench
//       that Windows build's ostrel.exe under Wine, in the build's own prefix
//
// Counters: peak_MB, the run's peak resident memory; set_MB, the set's
// files; doc_MB, the XML document written; per_input, peak_MB over set_MB
// plus doc_MB; base_MB, the peak of `ostrel version`, what the program (and
// Wine) takes before it does any work. Time is the run's wall time; to see
// how it grows, compare 16000 with 4000.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Run {
  int status = -1;         // the exit status, or -1 when it did not exit
  double seconds = 0;
  double peakMB = 0;       // the largest resident set of the process and what it waited for
  std::string log;         // its output, for a failure's message
};

const fs::path& workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("ostrel-large-sets-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(workDir(), ec);
    });
    return d;
  }();
  return dir;
}

// Runs argv to its end with its output in a file; waited for with wait4, so
// the memory counted is the process's own and its children's, never the
// wineserver's (which nobody here waits for).
Run run(const std::vector<std::string>& args) {
  Run r;
  const std::string logPath = (workDir() / "run.log").string();
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&io, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&io, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto began = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &io, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (rc != 0) {
    r.log = "cannot start " + args[0];
    return r;
  }
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  r.peakMB = static_cast<double>(usage.ru_maxrss) / 1024;  // KiB on Linux
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  std::ifstream in(logPath);
  std::stringstream text;
  text << in.rdbuf();
  r.log = text.str();
  return r;
}

// The program under measure, with what starts it.
std::vector<std::string> program() {
  const char* win = std::getenv("OSTREL_BENCH_WINDOWS");
  if (!win || !*win) return {OSTREL_PROGRAM};
  const fs::path build = fs::absolute(win);
  return {"/usr/bin/env", "WINEPREFIX=" + (build / "wineprefix").string(), OSTREL_SOURCE_DIR "/scripts/wine-run",
          (build / "apps" / "ostrel" / "ostrel.exe").string()};
}

std::vector<std::string> with(std::vector<std::string> cmd, std::initializer_list<std::string> args) {
  cmd.insert(cmd.end(), args);
  return cmd;
}

double sizeMB(const fs::path& p) {
  double bytes = 0;
  if (fs::is_directory(p)) {
    for (const auto& e : fs::directory_iterator(p))
      if (e.is_regular_file()) bytes += static_cast<double>(e.file_size());
  } else if (fs::exists(p)) {
    bytes = static_cast<double>(fs::file_size(p));
  }
  return bytes / (1024 * 1024);
}

// The set of n lines, written by the Linux program once per size.
const fs::path& setOf(int lines) {
  static std::map<int, fs::path> written;
  auto it = written.find(lines);
  if (it != written.end()) return it->second;
  fs::path dir = workDir() / ("set" + std::to_string(lines));
  Run r = run({OSTREL_PROGRAM, "fixture", "-stem", "BIG", "-lines", std::to_string(lines), dir.string()});
  if (r.status != 0) {
    std::fprintf(stderr, "fixture -lines %d failed:\n%s\n", lines, r.log.c_str());
    std::abort();
  }
  return written.emplace(lines, dir).first->second;
}

// The program's own start: a first run also starts Wine's server, which
// later runs find waiting.
double baseMB() {
  static const double mb = [] {
    (void)run(with(program(), {"version"}));
    Run r = run(with(program(), {"version"}));
    return r.status == 0 ? r.peakMB : 0.0;
  }();
  return mb;
}

bool report(benchmark::State& state, const Run& r, const char* what) {
  if (r.status != 0) {
    state.SkipWithError((std::string(what) + " failed:\n" + r.log).c_str());
    return false;
  }
  state.SetIterationTime(r.seconds);
  state.counters["peak_MB"] = r.peakMB;
  return true;
}

void BM_Read(benchmark::State& state) {
  const fs::path& set = setOf(static_cast<int>(state.range(0)));
  const double base = baseMB();
  for (auto _ : state) {
    Run r = run(with(program(), {"read", "-quiet", "0s", set.string()}));
    if (!report(state, r, "read")) return;
  }
  state.counters["set_MB"] = sizeMB(set);
  state.counters["base_MB"] = base;
}

void BM_Convert(benchmark::State& state) {
  const fs::path& set = setOf(static_cast<int>(state.range(0)));
  const fs::path out = workDir() / ("out" + std::to_string(state.range(0)));
  const double base = baseMB();
  double peak = 0;
  for (auto _ : state) {
    fs::remove_all(out);
    Run r = run(with(program(), {"convert", "-quiet", "0s", "-html=false", "-out-dir", out.string(), set.string()}));
    if (!report(state, r, "convert")) return;
    peak = r.peakMB;
  }
  const double setMB = sizeMB(set), docMB = sizeMB(out);
  state.counters["set_MB"] = setMB;
  state.counters["doc_MB"] = docMB;
  state.counters["per_input"] = setMB + docMB > 0 ? peak / (setMB + docMB) : 0;
  state.counters["base_MB"] = base;
}

BENCHMARK(BM_Read)->Arg(1000)->Arg(4000)->Arg(16000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert)->Arg(1000)->Arg(4000)->Arg(16000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
