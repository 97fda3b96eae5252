// The model that drives the real service through random sequences of what
// a shop's surroundings do, and checks after every step and at the end
// what must always hold (model_test.cc says what). The service runs on a
// Host: a process of this machine (model_test.cc) or the Windows service
// under Wine's service manager (model_under_sc.cc).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "apps/ostrel/servicekill/replaced.h"
#include "config/config.h"
#include "fakebackend/fake_backend.h"
#include "queue/queue.h"
#include "status/status.h"
#include "storetest/eventually.h"
#include "storetest/temp_dir.h"

namespace servicemodel {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakebackend::Reply;

inline constexpr char kEmail[] = "ann@shop.example";
inline constexpr char kPassword[] = "model pass";
inline constexpr char kUpload[] = "POST /v1/ingest/bms";
inline constexpr char kPreCheck[] = "HEAD /v1/ingest/bms/";

// The seeds of the default suite. A seed that found a fault stays here once
// it is mended: 13 (a maintenance page answering 200 taken as a delivery,
// and the pre-check's stale-time refusal after a clock step taken as the
// sign-in gone) and 21 (an older supplement delivered after the newer one).
// Their sequences stand as long as steps are drawn as they are now; a case
// found later is kept in kCases, as its steps.
inline const std::vector<unsigned> kSeeds = {11, 12, 13, 21};
inline constexpr int kSteps = 24;

// Found cases kept as their steps, which replay as listed whatever later
// changes to how steps are drawn. Shortened by hand to what shows the fault.
struct Case {
  std::string name;
  std::vector<std::string> steps;
};

inline const std::vector<Case> kCases = {
    // Found by seed 126: with the service dir's disk full, a new export was
    // delivered though the journal could not be saved, so a kill then would
    // have left the backend holding an estimate the journal never knew.
    {"DiskFullWhileANewExportIsDelivered",
     {
         "export M100 with 2 lines, then 400 ms",
         "nothing happens for 800 ms, then 0 ms",
         "export M101 with 3 lines, then 0 ms",
         "the service dir's disk full for 1500 ms, then 0 ms",
     }},
    // Found by seed 11 on two busy cores: the model's own writer was paused
    // in the middle of a supplement for longer than the service's quiet
    // period, and the service delivered the set as it then stood, the new
    // envelope over the old lines, as it must when every file has been
    // quiet. The writer now takes the envelope away until the tables are
    // written (Ledger::Write); this pauses it there on purpose.
    {"SupplementWrittenSlowly",
     {
         "export M100 with 1 lines, then 266 ms",
         "2 supplement(s) of M100 in quick succession (3 lines, 12 ms, 3 lines), then 90 ms",
         "a supplement of M100 with 2 lines written slowly, 1500 ms after its first table, then 300 ms",
     }},
};

// The kept cases, or in their place the step list of the file that
// OSTREL_MODEL_REPLAY names (as a failed run printed it, numbered or not).
inline std::vector<Case> cases() {
  const char* path = std::getenv("OSTREL_MODEL_REPLAY");
  if (!path || !*path) return kCases;
  Case asked{"Replayed", {}};
  std::stringstream in(storetest::ReadAll(path));
  static const std::regex kLine(R"(\s*(?:\d+\s+)?(.*\S)\s*)");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, kLine) && m[1] != "settle") asked.steps.push_back(m[1]);
  return {asked};
}

inline std::vector<unsigned> seeds() {
  const char* asked = std::getenv("OSTREL_MODEL_SEEDS");
  if (!asked || !*asked) return kSeeds;
  std::vector<unsigned> out;
  std::stringstream in(asked);
  for (std::string s; std::getline(in, s, ',');)
    if (!s.empty()) out.push_back(static_cast<unsigned>(std::stoul(s)));
  return out;
}

inline int steps() {
  const char* asked = std::getenv("OSTREL_MODEL_STEPS");
  return asked && *asked ? std::atoi(asked) : kSteps;
}

// One backend fault: a few scripted replies of the backend itself, or for
// a while what stands in front of it (a mode of the fake) on one route or
// on every one.
struct Fault {
  std::string name;
  std::string route;                       // "" with a mode: every route
  std::optional<Reply> reply;              // served 1 to 3 times
  fakebackend::Mode mode = fakebackend::Mode::kBackend;  // else stands 0.3 to 1.5 s
  bool disconnects = false;                // the backend says this PC's sign-in is gone
};

inline std::vector<Fault> faults() {
  using fakebackend::Mode;
  const std::vector<std::pair<std::string, std::string>> retry = {{"Retry-After", "1"}};
  return {
      {"500 to the upload", kUpload, Reply{.status = 500, .body = R"({"error":"internal"})"}},
      {"503 with Retry-After to the upload", kUpload, Reply{.status = 503, .headers = retry}},
      {"429 with Retry-After to the pre-check", kPreCheck, Reply{.status = 429, .headers = retry}},
      {"429 with Retry-After to the upload", kUpload,
       Reply{.status = 429, .body = R"({"error":"rate_limited"})", .headers = retry}},
      {"401 replay_detected to the upload", kUpload,
       Reply{.status = 401, .body = R"({"error":"replay_detected"})", .verify = false}},
      {"403 to the upload", kUpload, Reply{.status = 403, .body = R"({"error":"agent_disabled"})"},
       Mode::kBackend, true},
      {"a maintenance page answering 200 to the upload", kUpload, std::nullopt, Mode::kMaintenance},
      {"a maintenance page answering 200 to the pre-check", kPreCheck, std::nullopt, Mode::kMaintenance},
      {"a maintenance page answering 200 to everything", "", std::nullopt, Mode::kMaintenance},
      {"a proxy's block page", "", std::nullopt, Mode::kProxyBlock},
      {"a captive portal", "", std::nullopt, Mode::kCaptivePortal},
      {"a load balancer's 502 page to the upload", kUpload, std::nullopt, Mode::kBadGateway},
      {"a load balancer's 503 page with Retry-After 30", "", std::nullopt, Mode::kUnavailable},
      {"a CDN's 522 page", "", std::nullopt, Mode::kCdn},
      {"the backend's receipts cut half-way", kUpload, std::nullopt, Mode::kCut},
      {"401 replay_detected to the pre-check", kPreCheck, std::nullopt, Mode::kReplay},
      {"410 to the upload", kUpload, std::nullopt, Mode::kGone, true},
  };
}

// How the service runs: a process of this machine, or the Windows service
// under Wine's service manager. The model drives it only through this.
class Host {
 public:
  virtual ~Host() = default;
  // Signs the PC in to fake (the user kEmail is known there) and makes the
  // folders; false when that fails.
  virtual bool Prepare(fakebackend::FakeBackend& fake) = 0;
  virtual std::string ConfigDir() const = 0;  // as this machine names it
  virtual std::string ExportDir() const = 0;
  // The folder the service names in its heartbeat.
  virtual std::string ExportDirShown() const { return ExportDir(); }
  virtual void Start() = 0;  // as the shop's PC starts it
  virtual void Stop() = 0;   // an orderly stop, waited for
  virtual void Kill() = 0;   // SIGKILL, or a power cut of Wine
  virtual bool Running() const = 0;
  // The process the heartbeat must name; none where it cannot be known.
  virtual std::optional<int64_t> Pid() const { return std::nullopt; }
  // `ostrel login -force` with the password on standard input: its exit
  // status is 0, else false and *out says why.
  virtual bool SignIn(std::string* out) = 0;
  virtual std::string Log() const = 0;
  // Fills the file system that holds the service dir (its journal, spool
  // and log) to the last byte, and frees it again; a host without a small
  // file system of its own for that does neither and says so.
  virtual bool FillDisk() { return false; }
  virtual void FreeDisk() {}
};

class Model {
 public:
  Model(unsigned seed, Host& host, const std::string& scratch)
      : rng_(seed), host_(host), configDir_(host.ConfigDir()), exportDir_(host.ExportDir()),
        ledger_(exportDir_, scratch) {
    fake_.AddUser(kEmail, kPassword);
    // Three transient failures in a row pause delivery until a probe gets
    // through: the shortest probe interval the configuration allows keeps
    // a run's settling within minutes.
    ok_ = host_.Prepare(fake_) &&
          config::Update(configDir_, [](config::Config& c) { c.ProbeEvery = config::Duration::Of(1min); }).has_value();
  }
  ~Model() {
    if (host_.Running()) host_.Kill();
  }

  bool ok() const { return ok_; }
  // The steps taken, one numbered line each.
  std::string StepList() const {
    std::string list;
    for (size_t i = 0; i < done_.size(); i++) list += fmt::format("  {:3}  {}\n", i + 1, done_[i]);
    return list;
  }
  std::string Log() const {
    std::string log = host_.Log();
    return log.substr(log.size() > 8000 ? log.size() - 8000 : 0);
  }
  int StepsRun() const { return static_cast<int>(done_.size()); }

  void Start() {
    host_.Start();
    starts_.push_back(fake_.Requests().size());
    if (skewed_) ++clockChanges_;
  }

  // The steps of a run and its settling, with every step listed when
  // something broke.
  void Run(int steps) {
    Start();
    for (int i = 0; i < steps && !::testing::Test::HasFatalFailure(); i++) Step();
    if (!::testing::Test::HasFatalFailure()) Settle();
  }

  // A found case again: its steps as StepList printed them (without their
  // numbers), then the settling.
  void Replay(const std::vector<std::string>& steps) {
    Start();
    for (const std::string& step : steps) {
      if (::testing::Test::HasFatalFailure()) return;
      Do(step);
    }
    if (!::testing::Test::HasFatalFailure()) Settle();
  }

  // One random step, then the checks that hold at any moment. Every draw
  // is made into the step's text, which alone says what is done: a step
  // list replays without the seed.
  void Step() {
    const int kinds[] = {4, 3, 1, 1, 1, 3, 1, 1, 2, 1, 1, 2, 1};
    std::discrete_distribution<int> pick(std::begin(kinds), std::end(kinds));
    std::string step;
    switch (pick(rng_)) {
      case 0: step = drawExport(); break;
      case 1: step = drawSupplements(); break;
      case 2: step = drawDelete(" during the next pre-check"); break;
      case 3: step = drawDelete(""); break;
      case 4: step = fmt::format("the export folder gone for {} ms, then back", 300 + upTo(700)); break;
      case 5: step = drawFault(); break;
      case 6: {
        static const int kMinutes[] = {-180, -5, 0, 5, 120, 1440};
        step = fmt::format("the backend's clock stepped to {} min from the PC's", kMinutes[upTo(5)]);
        break;
      }
      case 7: step = "restart"; break;
      case 8: step = "kill"; break;
      case 9: step = fmt::format("kill {} us after the backend took an upload", upTo(20000)); break;
      case 10: step = "a second sign-in (ostrel login -force)"; break;
      case 11: step = fmt::format("nothing happens for {} ms", 200 + upTo(600)); break;
      default: step = fmt::format("the service dir's disk full for {} ms", 300 + upTo(1500)); break;
    }
    Do(fmt::format("{}, then {} ms", step, std::uniform_int_distribution<int>(0, 400)(rng_)));
  }

  // Does the step its text says, waits the pause it ends with, then checks
  // what holds at any moment.
  void Do(const std::string& text) {
    static const std::regex kPause(R"((.*), then (\d+) ms)");
    std::smatch m;
    std::string step = text;
    int pause = 0;
    if (std::regex_match(text, m, kPause)) {
      step = m[1];
      pause = std::stoi(m[2]);
    }
    note(text);
    if (!doStep(step)) {
      ADD_FAILURE() << "no such step: " << text;
      return;
    }
    if (::testing::Test::HasFatalFailure()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    checkAlways();
  }

  // A run left alone: the backend answers as itself again, the clocks
  // agree, the folder is there, someone signed in if the backend refused
  // the PC; then the service must bring everything home.
  void Settle() {
    note("settle");
    fake_.SetSkew(0s);
    skewed_ = false;
    clearScripts();
    if (disconnecting_) signInAgain();
    if (!host_.Running()) Start();
    const bool home = storetest::Eventually([&] { return settledProblems().empty(); }, settleLimit, 20ms);
    EXPECT_TRUE(home) << "not settled in time: " << settledProblems();
    checkAlways();
    host_.Stop();
  }

 private:
  void note(const std::string& what) { done_.push_back(what); }
  int upTo(int n) { return std::uniform_int_distribution<int>(0, n)(rng_); }

  // --- drawing steps ------------------------------------------------------

  std::string drawExport() { return fmt::format("export M{} with {} lines", 100 + next_++, 1 + upTo(4)); }

  // "2 supplement(s) of M101 in quick succession (3 lines, 40 ms, 1 lines)":
  // the lines of each, and the pause between them.
  std::string drawSupplements() {
    if (supplement_.empty()) return drawExport();
    auto it = std::next(supplement_.begin(), upTo(static_cast<int>(supplement_.size()) - 1));
    const int count = 1 + upTo(1);
    std::string each = fmt::format("{} lines", 1 + upTo(4));
    if (count == 2) {
      const int gap = upTo(120);
      each += fmt::format(", {} ms, {} lines", gap, 1 + upTo(4));
    }
    return fmt::format("{} supplement(s) of {} in quick succession ({})", count, it->first, each);
  }

  // A set still in the folder deleted now, or at the service's next
  // pre-check while the backend keeps it waiting: likely the one being
  // delivered.
  std::string drawDelete(const std::string& when) {
    auto stem = presentStem();
    if (!stem) return drawExport();
    return "delete " + *stem + when;
  }

  std::string drawFault() {
    static const std::vector<Fault> all = faults();
    const Fault& f = all[upTo(static_cast<int>(all.size()) - 1)];
    const int times = 1 + upTo(2), standsMs = 300 + upTo(1200);
    return f.reply ? fmt::format("{} x{}", f.name, times) : fmt::format("{} for {} ms", f.name, standsMs);
  }

  // --- doing steps --------------------------------------------------------

  // False for a text that names no step.
  bool doStep(const std::string& step) {
    std::smatch m;
    auto is = [&](const char* pattern) { return std::regex_match(step, m, std::regex(pattern)); };
    auto n = [&](int i) { return std::stoi(m[i]); };
    if (is(R"(export (M\d+) with (\d+) lines)")) {
      exportSet(m[1], n(2));
    } else if (is(R"((\d) supplement\(s\) of (M\d+) in quick succession \((\d+) lines(?:, (\d+) ms, (\d+) lines)?\))")) {
      supplementsOf(m[2], n(3), m[4].matched ? std::optional<std::pair<int, int>>({n(4), n(5)}) : std::nullopt);
    } else if (is(R"(a supplement of (M\d+) with (\d+) lines written slowly, (\d+) ms after its first table)")) {
      slowSupplement(m[1], n(2), std::chrono::milliseconds(n(3)));
    } else if (is(R"(delete (M\d+) during the next pre-check)")) {
      fake_.Script(kPreCheck, {.status = 0, .delayMs = 100, .before = [this, s = m[1].str()] { removeSet(s); }});
    } else if (is(R"(delete (M\d+))")) {
      removeSet(m[1]);
    } else if (is(R"(the export folder gone for (\d+) ms, then back)")) {
      folderGoneAndBack(n(1));
    } else if (is(R"((.+) x(\d+))") && faultNamed(m[1])) {
      if (faultNamed(m[1])->disconnects) disconnecting_ = true;
      for (int i = 0; i < n(2); i++) fake_.Script(faultNamed(m[1])->route, *faultNamed(m[1])->reply);
    } else if (is(R"((.+) for (\d+) ms)") && faultNamed(m[1])) {
      stand(*faultNamed(m[1]), n(2));
    } else if (is(R"(the backend's clock stepped to (-?\d+) min from the PC's)")) {
      fake_.SetSkew(std::chrono::minutes(n(1)));
      skewed_ = n(1) != 0;
      ++clockChanges_;
    } else if (is("restart")) {
      host_.Stop();
      Start();
    } else if (is("kill")) {
      host_.Kill();
      Start();
    } else if (is(R"(kill (\d+) us after the backend took an upload)")) {
      killAfterDelivery(std::chrono::microseconds(n(1)));
    } else if (is(R"(a second sign-in \(ostrel login -force\))")) {
      signInAgain();
    } else if (is(R"(nothing happens for (\d+) ms)")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(n(1)));
    } else if (is(R"(the service dir's disk full for (\d+) ms)")) {
      fullDisk(std::chrono::milliseconds(n(1)));
    } else {
      return false;
    }
    return true;
  }

  static const Fault* faultNamed(const std::string& name) {
    static const std::vector<Fault> all = faults();
    for (const Fault& f : all)
      if (f.name == name) return &f;
    return nullptr;
  }

  void exportSet(const std::string& stem, int lines) {
    ASSERT_TRUE(write(stem, 0, lines));
    supplement_[stem] = 0;
  }

  void supplementsOf(const std::string& stem, int lines, std::optional<std::pair<int, int>> then) {
    int& sup = supplement_[stem];
    ASSERT_TRUE(write(stem, ++sup, lines));
    if (!then) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(then->first));
    ASSERT_TRUE(write(stem, ++sup, then->second));
  }

  // An estimating system that stops for a while in the middle of writing
  // a supplement.
  void slowSupplement(const std::string& stem, int lines, std::chrono::milliseconds stall) {
    ASSERT_TRUE(write(stem, ++supplement_[stem], lines, stall));
  }

  void folderGoneAndBack(int ms) {
    std::lock_guard lock(folderMu_);
    std::error_code ec;
    fs::rename(exportDir_, exportDir_ + ".away", ec);
    ASSERT_FALSE(ec) << ec.message();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    fs::rename(exportDir_ + ".away", exportDir_, ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // What stands in front of the backend, for a while.
  void stand(const Fault& f, int ms) {
    if (f.disconnects) disconnecting_ = true;
    const size_t from = fake_.Requests().size();
    fake_.SetMode(f.mode, f.route);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    fake_.SetMode(fakebackend::Mode::kBackend, f.route);
    if (f.mode == fakebackend::Mode::kCut) cutWindows_.push_back({from, fake_.Requests().size()});
  }

  // Between the backend's receipt and the journal's save, perhaps.
  void killAfterDelivery(std::chrono::microseconds after) {
    const size_t before = fake_.Count("POST", "/v1/ingest/bms");
    storetest::Eventually([&] { return fake_.Count("POST", "/v1/ingest/bms") > before; }, 3s);
    std::this_thread::sleep_for(after);
    host_.Kill();
    Start();
  }

  // A person signs this PC in again with `ostrel login`, as support does.
  void signInAgain() {
    std::string out;
    ASSERT_TRUE(host_.SignIn(&out)) << out;
  }

  // The checks run once more while the disk is full: whatever the service
  // sends then, the journal on disk must already know of.
  void fullDisk(std::chrono::milliseconds ms) {
    if (!host_.FillDisk()) {
      done_.back() += " (left out: no small file system for the service dir here)";
      return;
    }
    std::this_thread::sleep_for(ms);
    checkAlways();
    host_.FreeDisk();
  }

  // --- the world ----------------------------------------------------------

  void clearScripts() { fake_.ClearScripts(); }

  std::optional<std::string> presentStem() {
    std::vector<std::string> present;
    for (const auto& [stem, sup] : supplement_)
      if (fs::exists(exportDir_ + "/" + stem + ".ENV")) present.push_back(stem);
    if (present.empty()) return std::nullopt;
    return present[upTo(static_cast<int>(present.size()) - 1)];
  }

  bool write(const std::string& stem, int supplement, int lines, std::chrono::milliseconds stall = 0ms) {
    std::lock_guard lock(folderMu_);
    return ledger_.Write(stem, supplement, lines, false, stall);
  }

  void removeSet(const std::string& stem) {
    std::lock_guard lock(folderMu_);
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(exportDir_, ec))
      if (f.path().stem().string() == stem) fs::remove(f.path(), ec);
  }

  // The journal on disk: none while it cannot be read, no entries before
  // the service first wrote it.
  std::optional<std::vector<queue::Entry>> readJournal() const {
    const std::string path = config::ServiceDir(configDir_) + "/journal.json";
    if (!fs::exists(path)) return std::vector<queue::Entry>{};
    auto entries = queue::Decode(storetest::ReadAll(path));
    if (!entries) return std::nullopt;
    return *entries;
  }
  std::vector<queue::Entry> journal() const { return readJournal().value_or(std::vector<queue::Entry>{}); }


  // --- what must hold -----------------------------------------------------

  // Whether the service could not know that the backend took the upload
  // at request first: it was killed or restarted since, or the receipt
  // was cut on the way.
  bool outcomeUnknown(size_t first, size_t again) const {
    for (size_t start : starts_)
      if (start > first && start <= again) return true;
    for (const auto& [from, to] : cutWindows_)
      if (first >= from && first < to) return true;
    return false;
  }

  void checkAlways() {
    const std::vector<fakebackend::Recorded> reqs = fake_.Requests();
    std::map<std::string, int> newest;      // by estimate: the latest supplement the backend took
    std::map<std::string, size_t> takenAt;  // by document digest: the upload the backend took first
    for (size_t i = 0; i < reqs.size(); i++) {
      const auto& r = reqs[i];
      if (r.signedRequest && !r.verdict.empty() && r.verdict != "stale_timestamp")
        fail(fmt::format("request {} {} {} was refused by the backend's check: {}", i, r.method, r.path, r.verdict));
      if (r.method != "POST" || r.path != "/v1/ingest/bms" || r.scripted || !r.verdict.empty()) continue;
      const std::string digest = fakebackend::Sha256Hex(r.body);
      if (auto [at, fresh] = takenAt.emplace(digest, i); !fresh && !outcomeUnknown(at->second, i))
        fail(fmt::format("request {}: a document the backend took at request {} was uploaded again, though its "
                         "receipt came back",
                         i, at->second));
      auto e = ledger_.Of(r.body);
      if (!e) {
        fail(fmt::format("request {}: the upload is no export's document (mixed or foreign): {}", i,
                         mismatch(r.body)));
        continue;
      }
      auto [it, fresh] = newest.emplace(e->stem, e->supplement);
      if (!fresh && e->supplement < it->second)
        fail(fmt::format("request {}: supplement {} of {} was taken after supplement {}", i, e->supplement, e->stem,
                         it->second));
      it->second = std::max(it->second, e->supplement);
    }
    // The service follows the backend's clock from the first reply that
    // refuses its time: a few refusals after a clock step, and after each
    // start while the clocks differ (a new process starts from its own
    // clock), never more.
    int stale = 0;
    for (const auto& r : reqs) stale += r.verdict == "stale_timestamp";
    if (stale > 3 * clockChanges_)
      fail(fmt::format("{} requests refused as stale after {} clock steps and starts with the clocks apart", stale,
                       clockChanges_));

    // The journal says "shipped" only of what reached the backend.
    std::map<std::string, replaced::Export> byHash;
    for (const auto& e : ledger_.All()) byHash[e.hash] = e;
    std::set<std::pair<std::string, int>> taken;
    std::map<std::string, replaced::Export> takenByHash;
    for (const auto& r : reqs)
      if (r.method == "POST" && r.path == "/v1/ingest/bms" && !r.scripted && r.verdict.empty())
        if (auto e = ledger_.Of(r.body)) {
          taken.insert({e->stem, e->supplement});
          takenByHash[e->hash] = *e;
        }
    const std::optional<std::vector<queue::Entry>> read = readJournal();
    const std::vector<queue::Entry> jr = read.value_or(std::vector<queue::Entry>{});
    // Every export the backend took has its entry on disk, read after the
    // requests: whatever ends the service next, kill or power cut, the
    // journal still knows what the backend holds.
    std::set<std::string> recorded;
    for (const queue::Entry& j : jr) recorded.insert(j.Hash);
    // Nor did the journal ever need to be set aside as unreadable, which
    // would forget every estimate it held.
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(config::ServiceDir(configDir_), ec))
      if (f.path().filename().string().starts_with("journal.json.corrupt-"))
        fail("the journal was set aside as unreadable: " + f.path().filename().string());
    if (!read) fail("the journal on disk does not read");
    if (read)
      for (const auto& [hash, e] : takenByHash)
        if (!recorded.contains(hash))
          fail(fmt::format("the backend took {} supplement {}, but the journal has no entry of it", e.stem,
                           e.supplement));
    for (const queue::Entry& j : jr) {
      if (j.Vendor == "native") continue;
      auto it = byHash.find(j.Hash);
      if (it == byHash.end()) {
        fail("the journal names content no export had: " + j.Stem + " " + j.Hash);
        continue;
      }
      if (j.State == queue::kShipped && !taken.contains({it->second.stem, it->second.supplement}))
        fail(fmt::format("the journal says {} supplement {} shipped, but the backend never took it", j.Stem,
                         it->second.supplement));
      // No step here needs a person: every fault passes, every sign-in
      // that goes is made again.
      if (j.State == queue::kQuarantined)
        fail(fmt::format("{} supplement {} is held for review: {}", j.Stem, it->second.supplement, j.LastError));
      if (j.State == queue::kSuperseded && !newerThan(it->second))
        fail(fmt::format("{} supplement {} is superseded, but no later export of it was written", j.Stem,
                         it->second.supplement));
    }
  }

  // What an upload that is no export's says it is, beside every export of
  // the estimate it names.
  std::string mismatch(const std::string& doc) const {
    const auto ids = replaced::texts(doc, "DocumentID"), nums = replaced::texts(doc, "DocumentVerNum"),
               lines = replaced::texts(doc, "LineDesc");
    std::string said = fmt::format("it says {} supplement {} with lines [{}]", fmt::join(ids, ","),
                                   fmt::join(nums, ","), fmt::join(lines, "|"));
    for (const auto& e : ledger_.All())
      if (!ids.empty() && e.stem == ids[0]) {
        std::vector<std::string> want;
        for (int k = 0; k < e.lines; k++) want.push_back(convtest::lineDescription(k, e.supplement));
        said += fmt::format("; written: supplement {} with lines [{}]", e.supplement, fmt::join(want, "|"));
      }
    return said;
  }

  // What keeps the run from being settled, or empty text: every estimate's
  // newest export the service could see reached the backend last, is
  // shipped, and nothing waits.
  std::string settledProblems() const {
    const std::vector<fakebackend::Recorded> reqs = fake_.Requests();
    const std::vector<queue::Entry> jr = journal();
    std::set<std::string> seen;  // content hashes the service read
    std::map<std::string, queue::Entry> entries;
    for (const auto& j : jr) {
      seen.insert(j.Hash);
      entries[j.Hash] = j;
    }
    std::map<std::string, replaced::Export> lastTaken;
    for (const auto& r : reqs)
      if (r.method == "POST" && r.path == "/v1/ingest/bms" && !r.scripted && r.verdict.empty())
        if (auto e = ledger_.Of(r.body)) {
          lastTaken[e->stem] = *e;
          seen.insert(e->hash);
        }
    // The newest export of each estimate that the service could have seen:
    // still in the folder, or read by it before it left.
    std::map<std::string, replaced::Export> owed;
    for (const auto& e : ledger_.All()) {
      const bool present = isLast(e) && fs::exists(exportDir_ + "/" + e.stem + ".ENV");
      if (present || seen.contains(e.hash)) owed[e.stem] = e;
    }
    for (const auto& [stem, e] : owed) {
      auto t = lastTaken.find(stem);
      if (t == lastTaken.end()) return fmt::format("{} supplement {} never reached the backend", stem, e.supplement);
      if (t->second.supplement != e.supplement)
        return fmt::format("the backend's last copy of {} is supplement {}, its newest is {}", stem,
                           t->second.supplement, e.supplement);
      auto j = entries.find(e.hash);
      if (j == entries.end() || j->second.State != queue::kShipped)
        return fmt::format("{} supplement {} is not shipped in the journal", stem, e.supplement);
    }
    for (const auto& j : jr)
      if (!j.Done()) return fmt::format("{} is still {} in the journal", j.Stem, j.State);
    // Every export the backend took says so, once everything is home: shipped,
    // or set aside for a later export of its estimate.
    for (const auto& r : reqs) {
      if (r.method != "POST" || r.path != "/v1/ingest/bms" || r.scripted || !r.verdict.empty()) continue;
      auto e = ledger_.Of(r.body);
      if (!e) continue;
      auto j = entries.find(e->hash);
      if (j == entries.end())
        return fmt::format("the backend took {} supplement {}, but the journal has no entry of it", e->stem,
                           e->supplement);
      if (j->second.State != queue::kShipped && !(j->second.State == queue::kSuperseded && newerThan(*e)))
        return fmt::format("the backend took {} supplement {}, but the journal says {}", e->stem, e->supplement,
                           j->second.State);
    }
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(config::ServiceDir(configDir_) + "/spool", ec))
      return "left in the spool: " + f.path().filename().string();
    return heartbeatProblems();
  }

  bool newerThan(const replaced::Export& e) const {
    bool after = false;
    for (const auto& x : ledger_.All()) {
      if (after && x.stem == e.stem) return true;
      if (x.hash == e.hash) after = true;
    }
    return false;
  }

  bool isLast(const replaced::Export& e) const {
    for (const auto& l : ledger_.Last())
      if (l.stem == e.stem) return l.hash == e.hash;
    return false;
  }

  // The heartbeat true of what happened: this process, this folder,
  // nothing waiting, nobody needed to sign in.
  std::string heartbeatProblems() const {
    auto beat = status::Read(config::ServiceDir(configDir_));
    if (!beat) return "no heartbeat";
    if (auto pid = host_.Pid(); pid && beat->PID != *pid)
      return fmt::format("the heartbeat names process {}, the service is {}", beat->PID, *pid);
    if (beat->Dir != host_.ExportDirShown()) return "the heartbeat names the folder " + beat->Dir;
    if (beat->Waiting != 0) return fmt::format("the heartbeat says {} waiting", beat->Waiting);
    if (!beat->SignIn.empty()) return "the heartbeat says sign-in " + beat->SignIn;
    if (!beat->ScanError.empty()) return "the heartbeat says " + beat->ScanError;
    return "";
  }

  // Each fault once, with the step after which it was first seen.
  void fail(const std::string& what) {
    if (said_.insert(what).second) ADD_FAILURE() << "after step " << done_.size() << ": " << what;
  }

  std::mt19937 rng_;
 public:
  std::chrono::milliseconds settleLimit = 150s;  // the run left alone brings everything home within this

 private:
  Host& host_;
  std::string configDir_, exportDir_;
  fakebackend::FakeBackend fake_;
  replaced::Ledger ledger_;
  bool ok_ = false;
  int next_ = 0;
  std::map<std::string, int> supplement_;  // by estimate: the newest supplement written
  // A fault may have said the sign-in is gone, perhaps after the last
  // sign-in: someone signs in again at the end.
  bool disconnecting_ = false;
  int clockChanges_ = 0;  // clock steps, and starts while the clocks are apart
  bool skewed_ = false;
  std::vector<size_t> starts_;  // the number of requests when each run of the service began
  std::vector<std::pair<size_t, size_t>> cutWindows_;  // requests while receipts were cut
  std::mutex folderMu_;  // the export folder's writes and deletions
  std::vector<std::string> done_;
  std::set<std::string> said_;
};

}  // namespace servicemodel
