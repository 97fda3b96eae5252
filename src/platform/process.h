// Programs started to outlive the call that starts them, and the liveness
// of other processes. A detached program gets the null device for its
// standard streams, none of our descriptors, a session of its own and the
// working folder asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct DetachedStart {
  std::string path;  // the program itself; never looked up, never a shell
  std::vector<std::string> args;
  std::string dir;  // working folder
  // Leave the service's job so that stopping the service does not end the
  // program. Windows may refuse it; the caller then tries without. On Linux
  // a start never leaves the service's control group: keeping a program
  // alive across a service restart is the unit's setting there.
  bool breakAway = false;
};

class Process {
 public:
  virtual ~Process() = default;
  virtual int Pid() const = 0;
  // Waits for the program to end; its exit code, or -1 when a signal ended
  // it or the code cannot be read. Call once.
  virtual base::Result<int> Wait() = 0;
};

// Starts the program; fails with "fork/exec PATH: ...".
base::Result<std::unique_ptr<Process>> StartDetached(const DetachedStart& start);

// Starts program (looked up on PATH unless it holds a path separator) with
// args, for a program that is never waited for (a browser window, the
// system's handler for an address): its exit is collected in the
// background so it never lingers. Fails with the lookup error or
// "fork/exec PATH: CAUSE".
base::Outcome StartDetached(const std::string& program, const std::vector<std::string>& args);

// Whether the process with this id still runs. Ids of 0 or less, a process
// that has ended (its exit code readable) and every failure count as not
// running.
bool ProcessAlive(int64_t pid);

}  // namespace platform
