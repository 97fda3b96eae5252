// The console a command prints to. The programs write their text as UTF-8;
// a Windows console shows bytes in its own output code page (an OEM one by
// default), which turns "café" into "cafÃ©". Redirected output and files
// stay UTF-8 bytes as they are.
#pragma once

namespace platform {

// When standard output or standard error is a console, makes it show UTF-8
// for as long as this process runs, and puts back the code page it had when
// the process ends. Nothing on Linux, where the terminal reads UTF-8 already.
void UseUtf8Console();

}  // namespace platform
