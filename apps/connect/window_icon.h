// The program's mark for the notification area: an ICO file of seven PNG
// images from 16 to 256 pixels square (drawn by scripts/gen_connect_icon.py).
#pragma once

#include <string_view>

#include "embedded/connect_icon.h"

namespace window {

inline std::string_view trayIconImage() { return embedded::connect_icon(); }

}  // namespace window
