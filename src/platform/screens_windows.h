// The screens and window sizes in the shell's own units: pixels at 96 dots
// per inch, whatever the screen's scale. The programs are aware of each
// screen's scale (their manifest says so), so the system speaks in the
// screen's own pixels; these turn one into the other. Windows only.
#pragma once

#include <windows.h>

#include <vector>

#include "base/error.h"
#include "platform/desktop_shell.h"

namespace platform::win {

// Every screen, its size in the shell's units; current marks the one that
// holds w (none when w is null or on no screen).
base::Result<std::vector<Screen>> Screens(HWND w);

// The dots per inch of the screen w is on (of the system when w is null).
int Dpi(HWND w);

// A size in the shell's units as pixels at dpi, and back.
inline int ToPixels(int units, int dpi) { return MulDiv(units, dpi, 96); }
inline int ToUnits(int pixels, int dpi) { return MulDiv(pixels, 96, dpi); }

// Sets w's outer size, given in the shell's units.
void SetSize(HWND w, int width, int height);
// Puts w in the middle of the work area of its screen.
void Centre(HWND w);

}  // namespace platform::win
