// The agent service's start-up: from the run command's options to a runner
// that loops (or, with "once", makes two passes), by way of the
// configuration directory, the log, the configuration, the updater, the
// window reopener, the export folder, the journal, the credential, the BMS
// writer, the scanner and the spool.
#pragma once

#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/upload_flags.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "config/config.h"

namespace agent {

// What the run command hands to the start-up.
struct runOptions {
  std::string configDir;
  std::string outDir;
  std::string statePath;
  base::Duration interval = std::chrono::seconds(15);
  base::Duration quiet = std::chrono::seconds(2);
  base::Duration keep = std::chrono::hours(720);
  bool html = true;
  bool once = false;
  bool intervalNotGiven = true;  // "interval" was not on the command line
  bool quietGiven = false;
  bool keepGiven = false;
  std::string bmsVersion = "6.9.0";
  std::string partnerKey;
  std::string providerName;
  uploadFlags uf;
  std::vector<std::string> args;  // the positional arguments

  // The backend used when config.json names none: the build's endpoint.
  std::string defaultBackend = config::DefaultBackendURL();
  base::Clock* clock = nullptr;  // none: the system clock
  // Ends when the console asks the program to stop (not with "once").
  std::optional<base::Context> consoleStop;
  // Whether to build the updater at all (tests of the loop leave it out).
  bool updates = true;
  // Starts the desktop window again in the users' sessions (not with "once").
  std::function<void(const base::Context&)> reopen;
  // Prints the error that ends the work, while the output still goes to
  // the log; the work then fails with exit status 1 only. None: the error
  // is returned for the caller to print.
  std::function<void(const base::Error&)> fatal;
};

// The work of the run command. Errors end the run; warnings are printed on
// err and the run goes on.
base::Outcome runAgent(const base::Context& ctx, runOptions opts, std::ostream& out, std::ostream& err);

// The export folder config.json names, once it names one; writes a
// "waiting" heartbeat at once and every 5 seconds meanwhile, and says on
// err (when given) that one could not be written, once until one is. None
// when ctx ends first.
std::optional<std::string> waitForWatchDir(const base::Context& ctx, const std::string& configDir,
                                           base::Clock& clock = base::RealClock(), std::ostream* err = nullptr);

// The export folder once it is there: while nothing is at folder, writes a
// "waiting" heartbeat with the folder and why, at once and every 5 seconds,
// says once on out what it waits for, and looks again; with fromConfig the
// folder config.json names meanwhile replaces it. None when ctx ends first
// (the last heartbeat then says "stopped"); an error when the folder cannot
// be looked at for another reason than its absence.
base::Result<std::optional<std::string>> waitForFolder(const base::Context& ctx, const std::string& configDir,
                                                       std::string folder, bool fromConfig, base::Clock& clock,
                                                       std::ostream& out, std::ostream* err = nullptr);

// The journal path: beside the output, else in the service dir, else in the
// user's configuration folder, else in the working folder.
std::string defaultStatePath(const std::string& outDir, const std::string& configDir);

// The updater's enabled test: the opposite of "noAutoUpdate", read afresh at
// every call; a failed read keeps the previous answer.
class autoUpdateSwitch {
 public:
  autoUpdateSwitch(std::string configDir, bool noAutoUpdate) : dir_(std::move(configDir)), on_(!noAutoUpdate) {}
  bool operator()();

 private:
  std::string dir_;
  std::mutex mu_;
  bool on_;
};

}  // namespace agent
