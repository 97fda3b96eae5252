// Known folders. The program-data folder is machine-wide, so the service
// (running as the system account) and the window (running as a user) meet in
// one configuration directory.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The value of an environment variable, or none when unset.
std::optional<std::string> Getenv(const std::string& name);

// Machine-wide program data: on Windows the known folder ProgramData
// ($OSTREL_PROGRAMDATA instead where a test sets it); on Linux $ProgramData
// when set, else /var/lib.
std::string ProgramDataDir();
// The user's configuration folder (XDG_CONFIG_HOME, else ~/.config); empty
// when neither is known.
std::string UserConfigDir();
// The user's cache folder (XDG_CACHE_HOME, else ~/.cache); empty when
// neither is known.
std::string UserCacheDir();
// The temporary folder (TMPDIR, else /tmp).
std::string TempDir();

}  // namespace platform
