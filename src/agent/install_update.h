// Installing an update restarts the service, so the service cannot run the
// installer and wait for it itself. It copies this program into the updates
// dir and starts the copy, detached, with the command "install-update"; the
// copy runs the Windows Installer quietly, writes the outcome into the
// update record, and makes sure the service runs again afterwards. Its
// standard streams lead to the null device: everything it reports goes into
// the record and the installer's log.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/service_control.h"
#include "update/state.h"

namespace agent {

// Copies the running program to "updater-" + Unix nanoseconds + the
// platform's program suffix (".exe" on Windows) in dir (after removing
// older copies) and starts it with "install-update".
// The context given back is done once the copy's process has ended.
base::Result<base::Context> handover(const std::string& installer, const std::string& version,
                                     const std::string& dir);
// handover with the program to copy and the clock named.
base::Result<base::Context> handoverFrom(const std::string& program, const std::string& installer,
                                         const std::string& version, const std::string& dir, base::Clock& clock);

// A byte copy through a temporary file of its own beside to (TemporaryPath),
// renamed into place; nothing is left of a failed copy.
base::Outcome copyFile(const std::string& from, const std::string& to);

bool processAlive(int64_t pid);
// Whether another Windows Installer run is under way.
bool installerBusy();

// Hands installer to the platform's installer (the Windows Installer, or
// the system's package tool on Linux) with its log, putting the installer's
// process id into record and saving it in dir. Gives the exit code in the
// platform's own width; fails when the installer could not be started or
// waited for.
base::Result<uint32_t> runMSI(const std::string& installer, const std::string& log, const std::string& dir,
                              update::State& record);
// runMSI with a stand-in for the platform's installer.
base::Result<uint32_t> runMSIWith(const std::string& tool, const std::string& installer, const std::string& log,
                                  const std::string& dir, update::State& record);

// Makes sure the service runs: up to 30 queries, pause apart; a service
// still (or again) stopped at the sixth query or later is started.
// Everything that fails ends the step quietly.
void ensureServiceRunning(platform::ServiceControl* service, const std::function<void(base::Duration)>& pause);
void ensureServiceRunning();

// The work of "install-update" with its seams: the clock, the pauses, the
// installer run and the service check.
struct installSteps {
  base::Clock* clock = &base::RealClock();
  std::function<void(base::Duration)> pause;
  std::function<base::Result<uint32_t>(const std::string&, const std::string&, const std::string&, update::State&)>
      runMSI;
  std::function<void()> ensureServiceRunning;
  // The agent's version installed now (platform::InstalledVersion); none:
  // not asked. An installer that ends well but leaves the running version
  // in place (a package of the same version, "already the newest
  // version") has installed nothing.
  std::function<base::Result<std::string>()> installedVersion;
  std::string runningVersion;  // empty: this build's
};
// REQUIRES: installer, version and dir are not empty.
base::Outcome installUpdate(const std::string& installer, const std::string& version, const std::string& dir,
                           const installSteps& steps, std::ostream& err);

}  // namespace agent
