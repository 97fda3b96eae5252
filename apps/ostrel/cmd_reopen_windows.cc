// reopen-windows: started by the installer to bring the desktop window back
// in the signed-in sessions; its arguments are ignored.
#include "agent/reopen_windows.h"
#include "commands.h"

namespace ostrel {

base::Outcome cmdReopenWindows(const std::vector<std::string>&, Env& env) { return agent::reopenNow(env.out, env.err); }

}  // namespace ostrel
