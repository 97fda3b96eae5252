// Bringing the desktop window program back after the service starts (after
// an update, say): "Halvern Torvik Connect.exe -tray" in every signed-in
// session that lacks it. Running as LocalSystem the program is started
// straight in each session; an account without that privilege asks the
// installer's reopen task instead.
#pragma once

#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "platform/security.h"
#include "platform/service_manager.h"
#include "platform/sessions.h"
#include "platform/target.h"
#include "platform/tool_runner.h"

namespace agent {

// The window program's file beside this one.
inline const std::string kWindowProgram = std::string(platform::WindowProgramFile());
inline constexpr char kReopenTask[] = "\\Halvern Torvik Connect\\Reopen window";

// What the reopener needs of the system; tests replace each part.
struct ReopenSystem {
  platform::ServiceManager* services = &platform::SystemServiceManager();
  platform::Security* security = &platform::SystemSecurity();
  platform::Sessions* sessions = &platform::SystemSessions();
  base::Clock* clock = &base::RealClock();
  std::function<base::Outcome(const platform::ToolCommand&, platform::ToolOutput*)> runTool = platform::RunTool;
  // The folder of the running agent program; empty when unknown.
  std::function<std::string()> programDir;
};

class windowReopener {
 public:
  windowReopener(ReopenSystem system, std::ostream& out, std::ostream& err);

  // Serves the sessions signed in 30 seconds after a service start, once
  // each, for up to 24 hours or until ctx ends. A console run returns at
  // once.
  void reopenWindows(const base::Context& ctx);
  // The `reopen-windows` command: one try in every active session without
  // the window. Fails with "Halvern Torvik Connect.exe is not installed
  // beside this program" or "could not list the signed-in sessions: ...";
  // a failed session is reported on err and does not fail the command.
  base::Outcome reopenNow();

  // The window program beside this one, or "" when it is missing.
  std::string windowExe();
  bool isLocalSystem();
  // Sessions other than 0 that are active or disconnected, id to state.
  std::map<uint32_t, uint32_t> userSessions();
  base::Result<std::map<uint32_t, uint32_t>> userSessionsErr();
  // The sessions in which the window program runs; empty when the
  // processes cannot be listed.
  std::set<uint32_t> windowSessions();
  base::Outcome startInSession(uint32_t session, const std::string& program);
  // Fails with "TOOL FAILURE: OUTPUT".
  base::Outcome runReopenTask();

 private:
  void sayHowTaskWent(const base::Outcome& st);

  ReopenSystem sys_;
  std::ostream& out_;
  std::ostream& err_;
};

// The reopener over the operating system, for the service's start-up.
void reopenWindows(const base::Context& ctx, std::ostream& out, std::ostream& err);
base::Outcome reopenNow(std::ostream& out, std::ostream& err);

}  // namespace agent
