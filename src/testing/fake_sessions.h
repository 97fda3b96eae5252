// A session table for tests: the sessions, the processes and the outcome
// of a start per session are the test's to set and change between turns;
// every start is recorded.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/sessions.h"

namespace platform {

// Every field sits behind mu_, so a test may change the table from its own thread while the code
// under test calls List, Processes or StartInSession from another.
class FakeSessions : public Sessions {
 public:
  struct Start {
    uint32_t session;
    std::string program;
    std::vector<std::string> args;
    std::string workDir;
  };

  // Replaces the whole table, so the next List returns only these entries.
  void Set(std::map<uint32_t, uint32_t> sessions) {
    std::lock_guard<std::mutex> lock(mu_);
    sessions_ = std::move(sessions);
  }
  // Passing an empty optional clears the failure, and List succeeds again.
  void SetListError(std::optional<base::Error> e) {
    std::lock_guard<std::mutex> lock(mu_);
    listError_ = std::move(e);
  }
  void SetProcesses(std::vector<ProcessEntry> p) {
    std::lock_guard<std::mutex> lock(mu_);
    processes_ = std::move(p);
  }
  void SetProcessError(std::optional<base::Error> e) {
    std::lock_guard<std::mutex> lock(mu_);
    processError_ = std::move(e);
  }
  // A second call for the same session replaces its error.
  void FailStart(uint32_t session, base::Error e) {
    std::lock_guard<std::mutex> lock(mu_);
    startErrors_.insert_or_assign(session, std::move(e));
  }
  std::vector<Start> Starts() {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_;
  }
  int Listings() {
    std::lock_guard<std::mutex> lock(mu_);
    return listings_;
  }

  // Each call is counted, failed ones included, and the table is returned as a copy.
  base::Result<std::map<uint32_t, uint32_t>> List() override {
    std::lock_guard<std::mutex> lock(mu_);
    ++listings_;
    if (listError_) return base::Fail(*listError_);
    return sessions_;
  }
  base::Result<std::vector<ProcessEntry>> Processes() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (processError_) return base::Fail(*processError_);
    return processes_;
  }
  base::Outcome StartInSession(uint32_t session, const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded before the failure check, so a failed start still shows in Starts.
    starts_.push_back({session, program, args, workDir});
    if (auto it = startErrors_.find(session); it != startErrors_.end()) return base::Fail(it->second);
    return {};
  }

 private:
  std::mutex mu_;
  std::map<uint32_t, uint32_t> sessions_;
  std::optional<base::Error> listError_;
  std::vector<ProcessEntry> processes_;
  std::optional<base::Error> processError_;
  std::map<uint32_t, base::Error> startErrors_;
  std::vector<Start> starts_;
  int listings_ = 0;
};

}  // namespace platform
