/*
 * Takes a letter and a colon, then the end or either slash: "c:/x" gives "C:", while "c:x" gives
 * "".
 */
#include "platform/drives.h"

#include <cctype>

namespace platform {

std::string DriveLetterOf(const std::string& path) {
  if (path.size() < 2 || path[1] != ':' || !std::isalpha(static_cast<unsigned char>(path[0]))) return "";
  if (path.size() > 2 && path[2] != '\\' && path[2] != '/') return "";
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])))) + ":";
}

}  // namespace platform
