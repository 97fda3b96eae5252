// The operating-system layer. Core code calls only the interfaces in this
// folder for anything the operating system provides (folders, processes,
// signals, file-system details, host facts); each header has a Linux
// implementation in a file ending in _linux.cc, and a Windows build adds its
// own _windows.cc beside it. Nothing outside src/platform includes a system
// header such as <unistd.h> or <windows.h>.
#pragma once

#include "platform/known_folders.h"
#include "platform/host.h"
#include "platform/signals.h"
#include "platform/target.h"
