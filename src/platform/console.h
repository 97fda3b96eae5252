// The console a command prints to. The programs write their text as UTF-8;
// a Windows console shows bytes in its own output code page (an OEM one by
// default), and the C runtime translates what it writes to a console
// through its locale, either of which turns "café" into "cafÃ©".
// Redirected output and files stay UTF-8 bytes as they are.
#pragma once

namespace platform {

// When standard output or standard error is a console: from now on, text
// written to std::cout, std::cerr and std::clog reaches the console as the
// characters it encodes, for as long as the standard handle is a console
// (each write asks), and the console's output code page is UTF-8 for bytes
// written to it directly, put back when the process ends. Call it once,
// early in main. Nothing on Linux, where the terminal reads UTF-8 already.
void UseUtf8Console();

}  // namespace platform
