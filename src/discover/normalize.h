// Checking a folder argument that a person typed. Shells on Windows eat
// backslashes ("C:\Exports" arrives as "C:Exports", "\\server\share" as
// "\server\share"); Normalize repairs or explains that, Resolve also says
// what is wrong with the folder in words a technician can act on.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace discover {

struct Normalized {
  std::string Dir;   // the folder to use; empty for an empty argument
  std::string Note;  // what was repaired or suspected; empty when nothing
};

// Trims the argument, takes off one pair of surrounding double quotes (as
// Explorer's "Copy as path" writes it) and repairs a drive letter whose backslash a shell
// removed; notes a share path written with one leading backslash.
Normalized Normalize(std::string_view arg);

// The normalized folder when it exists, is a folder and can be read; else
// "no directory given", "not found: DIR[ -- NOTE| (check ...)]",
// "DIR is a file, not a directory" or "cannot read DIR: CAUSE".
base::Result<std::string> Resolve(std::string_view arg);

// A-Z or a-z.
bool isDriveLetter(char c);

}  // namespace discover
