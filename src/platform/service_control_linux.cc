// systemd through systemctl: the unit's ActiveState stands for the service
// manager's state.
#include "platform/service_control.h"

#include <cctype>

#include "base/text.h"
#include "platform/tool_runner.h"

namespace platform {
namespace {

// Reads one unit property with `systemctl show -p P --value`, which prints only the value.
// Surrounding whitespace and the trailing newline are trimmed, so ActiveState comes back as a bare
// word such as "active". A failed run or one past ten seconds becomes the error.
base::Result<std::string> show(const std::string& unit, const std::string& property) {
  ToolCommand cmd{.name = "systemctl", .args = {"show", "-p", property, "--value", unit}};
  cmd.timeout = std::chrono::seconds(10);
  ToolOutput out;
  if (auto st = RunTool(cmd, &out); !st) return base::Fail(st.error());
  return std::string(base::TrimSpace(out.out));
}

class systemdService : public ServiceControl {
 public:
  explicit systemdService(std::string unit) : unit_(std::move(unit)) {}

  base::Result<ServiceState> Query() override {
    auto state = show(unit_, "ActiveState");
    if (!state) return base::Fail(state.error());
    // Several systemd states fold into one manager state: active and reloading both read as
    // running, inactive and failed both as stopped. Any other value is an error rather than a
    // guess.
    if (*state == "active" || *state == "reloading") return ServiceState::kRunning;
    if (*state == "activating") return ServiceState::kStartPending;
    if (*state == "deactivating") return ServiceState::kStopPending;
    if (*state == "inactive" || *state == "failed") return ServiceState::kStopped;
    return base::Fail("service " + unit_ + ": unknown state " + *state);
  }

  base::Outcome Start() override {
    // --no-block makes systemctl queue the start job and return at once, which keeps Start from
    // waiting; the output is discarded.
    ToolCommand cmd{.name = "systemctl", .args = {"start", "--no-block", unit_}};
    cmd.timeout = std::chrono::seconds(10);
    ToolOutput out;
    return RunTool(cmd, &out);
  }

 private:
  std::string unit_;
};

}  // namespace

// The name is lower-cased byte by byte and given the ".service" suffix, so "Ostrel" becomes
// "ostrel.service". Any LoadState other than "loaded" is reported as not installed.
base::Result<std::unique_ptr<ServiceControl>> OpenService(const std::string& name) {
  std::string unit;
  for (char c : name) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unit += ".service";
  auto load = show(unit, "LoadState");
  if (!load) return base::Fail(load.error());
  if (*load != "loaded") return base::Fail("service " + unit + " is not installed");
  return std::unique_ptr<ServiceControl>(new systemdService(unit));
}

}  // namespace platform
