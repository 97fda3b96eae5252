// Logon sessions and their users: the signed-in sessions with their
// connection states, which process runs in which session, and starting a
// program as a session's user on that user's desktop.
//
// On Linux the sessions are logind's graphical user sessions (through
// loginctl): the one in the foreground of its seat is active, one that is
// signed in but not in the foreground counts as disconnected. Processes and
// their sessions come from /proc; a start forks, takes the user's groups and
// ids and runs the program with a fresh environment of that user's own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// Connection states.
inline constexpr uint32_t kSessionActive = 0;
inline constexpr uint32_t kSessionDisconnected = 4;

struct ProcessEntry {
  std::string name;  // the executable's file name
  std::optional<uint32_t> session;  // none when it cannot be found
};

// The start was refused because this account lacks the privilege to act
// for another user (Windows error 1314).
const base::Error& ErrPrivilegeNotHeld();

class Sessions {
 public:
  virtual ~Sessions() = default;
  // Every session, id to connection state.
  virtual base::Result<std::map<uint32_t, uint32_t>> List() = 0;
  // A snapshot of the running processes.
  virtual base::Result<std::vector<ProcessEntry>> Processes() = 0;
  // Starts program with args as the session's user, in workDir, with that
  // user's own environment; does not wait for it.
  virtual base::Outcome StartInSession(uint32_t session, const std::string& program,
                                      const std::vector<std::string>& args, const std::string& workDir) = 0;
};

// The operating system's; lives as long as the process.
Sessions& SystemSessions();

// Whether the service brings the window program back into the signed-in
// sessions itself. Windows: yes. Linux: no; the package's autostart entry
// opens the window in every desktop session, and a window started by the
// confined service would share its read-only system and its /tmp of its
// own, away from the display and the user's files.
bool ServiceReopensWindows();

}  // namespace platform
