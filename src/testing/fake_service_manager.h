// A service control manager for tests: the test says whether this is a
// service, queues control requests by hand and reads back every status the
// handler reported. Dispatch runs the handler on the calling thread and then
// records the final stopped report, as the real dispatcher does.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_manager.h"

namespace platform {

class StatusRecorder : public StatusSink {
 public:
  void Report(const ServiceStatus& status) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      reports_.push_back(status);
    }
    changed_.notify_all();
  }
  std::vector<ServiceStatus> All() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_;
  }
  // Blocks until at least n reports have come in.
  void AwaitReports(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [&] { return reports_.size() >= n; });
  }
  ServiceStatus Last() {
    std::lock_guard<std::mutex> lock(mu_);
    return reports_.empty() ? ServiceStatus{} : reports_.back();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<ServiceStatus> reports_;
};

class FakeServiceManager : public ServiceManager {
 public:
  bool service = true;
  std::optional<base::Error> isServiceError;
  std::optional<base::Error> dispatchError;
  ControlQueue controls;
  StatusRecorder statuses;
  std::vector<std::string> dispatched;  // service names, in order

  base::Result<bool> IsService() override {
    if (isServiceError) return base::Fail(*isServiceError);
    return service;
  }

  base::Outcome Dispatch(const std::string& name, ServiceHandler& handler) override {
    dispatched.push_back(name);
    if (dispatchError) return base::Fail(*dispatchError);
    statuses.Report(StoppedStatus(handler.Execute({name}, controls, statuses)));
    return {};
  }

  // Queues a request carrying the last reported status, as the system does.
  void Send(uint32_t control) { controls.Push(ServiceRequest{control, statuses.Last()}); }
};

}  // namespace platform
