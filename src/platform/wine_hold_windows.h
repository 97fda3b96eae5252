// Keeps Wine's server up while a service runs. Under Wine the service
// dispatcher makes the service's process one of Wine's system processes
// (as services.exe and explorer.exe are), and the server ends every system
// process, without a stop request, once no ordinary process has been left
// for its persistence delay (under two seconds after `wine sc start`
// returned, when that command started the server). A service started so
// from a shell, with nothing else of Wine running, was ended during or just
// after its first pass; on Windows it runs until it is stopped. An
// ordinary process that lives exactly as long as the service keeps the
// server, and so the service, up. Windows only.
#pragma once

#include "base/error.h"
#include "platform/handles_windows.h"

namespace platform {

// Whether this process runs under Wine.
bool UnderWine();

// Starts the ordinary process: a copy of this program created suspended, so
// it never runs an instruction of its own, in the job returned, which ends
// it when the job's last handle closes: when the caller closes it, or this
// process ends however it ends. Fails with "keeping Wine's server up: CAUSE".
base::Result<OwnedHandle> HoldWineServer();

}  // namespace platform
