// The soak of the service: while it runs with a short interval, EMS sets
// arrive in its export folder on a schedule (most written at once, some
// table by table over several seconds, one that never gets its line table),
// and the service is stopped while a delivery is under way and started
// again. At the end every whole set went to the backend once, the partial
// one never, the heartbeat counts the partial one as arriving and nothing
// as waiting, and the log holds both starts, the stop between them and a
// delivery line for every set. Shared by the Windows test (the service
// under sc) and the Linux one (detached, its output a pipe nobody reads).
//
// The short form (about a minute) runs with every test run; the long form
// runs for OSTREL_SOAK_MINUTES minutes (at least 10), with a set every half
// minute, and prints its figures.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/ostrel/convert/realistic_set.h"
#include "fakebackend/fake_backend.h"
#include "status/status.h"
#include "storetest/eventually.h"

namespace soak {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Schedule {
  std::chrono::seconds length;  // from the first arrival to the last
  std::chrono::seconds every;   // between arrivals
  bool longForm = false;
};

// The long form when OSTREL_SOAK_MINUTES names at least 10 minutes, else
// the short one.
inline Schedule Chosen() {
  const char* m = std::getenv("OSTREL_SOAK_MINUTES");
  int minutes = m ? std::atoi(m) : 0;
  if (minutes >= 10) return {std::chrono::minutes(minutes), 30s, true};
  return {50s, 5s, false};
}

// The run's options besides the folders: a short interval and quiet period.
inline std::vector<std::string> RunOptions() { return {"-interval", "2s", "-quiet", "1s", "-html=false"}; }

enum class Kind { kWhole, kSlow, kPartial };

struct Arrival {
  std::string stem;
  Kind kind;
};

// Drives one soak over a running service: Start and Stop are the platform's
// way to start and stop it.
class Run {
 public:
  Run(fakebackend::FakeBackend& fake, std::string exportDir, std::string staging, std::string serviceDir)
      : fake_(fake), exportDir_(std::move(exportDir)), staging_(std::move(staging)), serviceDir_(std::move(serviceDir)) {
    fs::create_directories(staging_);
  }

  // Sets arrive on the schedule; halfway the service is stopped while the
  // backend holds a delivery's reply, then started again.
  void Arrive(const Schedule& s, const std::function<void()>& stop, const std::function<void()>& start) {
    const int count = static_cast<int>(s.length / s.every) + 1;
    const int stopAt = count / 2;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
      std::this_thread::sleep_until(next);
      next += s.every;
      Kind kind = i == 2 ? Kind::kPartial : i % 3 == 1 ? Kind::kSlow : Kind::kWhole;
      if (i == stopAt) kind = Kind::kWhole;
      Arrival a{"SK" + std::to_string(100 + i), kind};
      if (i == stopAt) {
        // The backend answers this delivery three seconds late; the stop
        // comes while it waits, and the delivery may finish in its grace.
        ASSERT_TRUE(storetest::Eventually([&] { return everyWholeDelivered(); }, 60s))
            << "the sets before the stop were not delivered: " << missing();
        fakebackend::Reply late;
        late.body = R"({"idempotent":false})";
        late.delayMs = 3000;
        fake_.Script("POST /v1/ingest/bms", late);
        write(a);
        stopStem_ = a.stem;
        ASSERT_TRUE(storetest::Eventually([&] { return posts(a.stem) > 0; }, 60s)) << a.stem << " was never sent";
        stop();
        start();
        continue;
      }
      write(a);
    }
  }

  // Waits until every whole set is delivered and the heartbeat and the log
  // (read by log()) have caught up, then checks the outcome.
  void Check(const std::function<std::string()>& log) {
    EXPECT_TRUE(storetest::Eventually([&] { return everyWholeDelivered(); }, 90s)) << "not delivered: " << missing();
    EXPECT_TRUE(storetest::Eventually([&] {
      auto beat = status::Read(serviceDir_);
      return beat && beat->Arriving == 1 && beat->Waiting == 0;
    }, 30s)) << heartbeatText();
    for (const Arrival& a : arrivals_) {
      if (a.kind == Kind::kPartial)
        EXPECT_EQ(posts(a.stem), 0) << a.stem << " is partial and went out";
      else
        EXPECT_EQ(posts(a.stem), 1) << a.stem << " was delivered " << posts(a.stem) << " times";
    }
    EXPECT_TRUE(storetest::Eventually([&] { return bool(logHolds(log())); }, 30s)) << logHolds(log()).message();
  }

  // The figures of the run, for the long form's report.
  std::string Figures(const std::string& log) const {
    int sets = 0, delivered = 0, duplicates = 0, lost = 0;
    for (const Arrival& a : arrivals_) {
      if (a.kind == Kind::kPartial) continue;
      ++sets;
      int n = posts(a.stem);
      delivered += n > 0;
      duplicates += n > 1 ? n - 1 : 0;
      lost += n == 0;
    }
    std::istringstream in(log);
    int lines = 0;
    for (std::string l; std::getline(in, l);) ++lines;
    std::ostringstream out;
    out << "soak: " << arrivals_.size() << " sets written (" << sets << " whole, 1 partial), " << delivered
        << " delivered, " << duplicates << " duplicates, " << lost << " lost, " << lines << " log lines";
    return out.str();
  }

 private:
  void write(const Arrival& a) {
    arrivals_.push_back(a);
    if (a.kind == Kind::kWhole) {
      ASSERT_TRUE(convtest::writeDistinctSet(exportDir_, a.stem, 3));
      return;
    }
    // Written elsewhere, then brought in table by table.
    const std::string dir = staging_ + "/" + a.stem;
    ASSERT_TRUE(convtest::writeDistinctSet(dir, a.stem, 3));
    std::vector<fs::path> files;
    for (const auto& f : fs::directory_iterator(dir)) files.push_back(f.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      if (a.kind == Kind::kPartial && f.extension() == ".LIN") continue;
      fs::copy_file(f, fs::path(exportDir_) / f.filename(), fs::copy_options::overwrite_existing);
      if (a.kind == Kind::kSlow) std::this_thread::sleep_for(300ms);
    }
  }

  int posts(const std::string& stem) const {
    int n = 0;
    for (const auto& req : fake_.Requests())
      if (req.method == "POST" && req.path == "/v1/ingest/bms" && req.body.find(">" + stem + "<") != std::string::npos)
        ++n;
    return n;
  }

  bool everyWholeDelivered() const { return missing().empty(); }

  std::string missing() const {
    std::string out;
    for (const Arrival& a : arrivals_)
      if (a.kind != Kind::kPartial && posts(a.stem) == 0) out += a.stem + " ";
    return out;
  }

  std::string heartbeatText() const {
    std::ifstream in(serviceDir_ + "/status.json");
    std::stringstream ss;
    ss << in.rdbuf();
    return "heartbeat: " + ss.str();
  }

  // Both starts with the stop between them, and one delivery line for
  // every whole set; the delivery that the stop waited for is logged before
  // the second start, that is, by the run that was stopped.
  ::testing::AssertionResult logHolds(const std::string& log) const {
    int starts = 0;
    bool stoppedRunLogged = false, stopLogged = false;
    std::map<std::string, int> deliveredLines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find(" starting; log ") != std::string::npos) ++starts;
      if (line.find("stopping.") != std::string::npos && starts == 1) stopLogged = true;
      if (line.find("  delivered (") == std::string::npos) continue;
      for (const Arrival& a : arrivals_)
        if (line.find(a.stem) != std::string::npos) {
          ++deliveredLines[a.stem];
          if (a.stem == stopStem_ && starts == 1) stoppedRunLogged = true;
        }
    }
    if (starts != 2) return ::testing::AssertionFailure() << "the log holds " << starts << " start lines";
    if (!stopLogged) return ::testing::AssertionFailure() << "the log holds no stop before the restart";
    if (!stoppedRunLogged)
      return ::testing::AssertionFailure() << "the delivery of " << stopStem_ << " is not logged before the restart";
    for (const Arrival& a : arrivals_)
      if (a.kind != Kind::kPartial && deliveredLines[a.stem] != 1)
        return ::testing::AssertionFailure() << "the log holds " << deliveredLines[a.stem] << " delivery lines for "
                                             << a.stem;
    return ::testing::AssertionSuccess();
  }

  fakebackend::FakeBackend& fake_;
  std::string exportDir_, staging_, serviceDir_;
  std::vector<Arrival> arrivals_;
  std::string stopStem_;  // the set whose delivery was under way at the stop
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace soak
