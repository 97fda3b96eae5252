// The program's mark for the window and the notification area: an ICO file
// of seven 32-bit images from 16 to 256 pixels square, drawn by
// scripts/gen_connect_icon.py. On Linux they are bitmaps, since GdkPixbuf
// reads no PNG inside an icon; on Windows PNG images.
#pragma once

#include <string_view>

#include "embedded/connect_icon.h"

namespace window {

inline std::string_view trayIconImage() { return embedded::connect_icon(); }

}  // namespace window
