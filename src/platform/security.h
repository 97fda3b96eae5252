// Security descriptors: who owns a file-system object and which accounts may
// do what with it. Accounts are security identifiers in their text form
// ("S-1-5-18"); access entries carry Windows access masks and inheritance
// flags.
//
// On Linux the descriptor becomes the owner, the group and the mode bits:
// LocalSystem is uid 0, other users are "S-1-22-1-UID", and Users is the
// product group (security_linux.h), which then holds the group bits; the
// Administrators group (gid 0) holds them only where the system has no
// product group, and Users are then everyone else, who may read but never
// write. An entry that does not apply to the object itself (inherit only)
// gives it no bits; an unprotected list also takes on what its parent folder
// grants the group and others, as inheritance would.
// Extended access lists are removed, and no call follows a link: a link
// keeps its (meaningless) mode and only its own owner changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

inline constexpr char kLocalSystemSid[] = "S-1-5-18";
inline constexpr char kAdministratorsSid[] = "S-1-5-32-544";
inline constexpr char kUsersSid[] = "S-1-5-32-545";

enum class WellKnownAccount { kLocalSystem, kAdministrators, kUsers };

// The fixed identifier of each well-known account.
inline const char* WellKnownSidText(WellKnownAccount account) {
  switch (account) {
    case WellKnownAccount::kLocalSystem:
      return kLocalSystemSid;
    case WellKnownAccount::kAdministrators:
      return kAdministratorsSid;
    case WellKnownAccount::kUsers:
      return kUsersSid;
  }
  return "";
}

// Access masks.
inline constexpr uint32_t kFullControl = 0x1F01FF;
inline constexpr uint32_t kReadWriteFolder = 0x1200AB;  // list, create files, traverse
inline constexpr uint32_t kModify = 0x1301BF;
inline constexpr uint32_t kReadExecute = 0x1200A9;

// Inheritance flags.
inline constexpr uint32_t kThisObjectOnly = 0;
inline constexpr uint32_t kObjectAndContainerInherit = 3;
inline constexpr uint32_t kInheritOnlyFiles = 9;

// One entry that grants `mask` to `trustee`.
struct AccessEntry {
  std::string trustee;
  uint32_t mask = 0;
  uint32_t inheritance = 0;

  bool operator==(const AccessEntry&) const = default;
};

// An access list built from entries, ready to be set on objects.
struct AccessList {
  std::vector<AccessEntry> entries;
};

class Security {
 public:
  virtual ~Security() = default;
  virtual base::Result<std::string> WellKnownSid(WellKnownAccount account) = 0;
  // The user of this process's own access token.
  virtual base::Result<std::string> TokenUser() = 0;
  // The owner of path itself, never of what a link points to.
  virtual base::Result<std::string> OwnerOf(const std::string& path) = 0;
  // Fails when an entry names an account this system cannot express.
  virtual base::Result<AccessList> BuildAccessList(const std::vector<AccessEntry>& entries) = 0;
  // Replaces path's access list by list. A protected list no longer
  // inherits from the parent folder.
  virtual base::Outcome SetAccessList(const std::string& path, const AccessList& list, bool isProtected) = 0;
  virtual base::Outcome SetOwner(const std::string& path, const std::string& owner) = 0;
};

// The operating system's; lives as long as the process.
Security& SystemSecurity();

// The accounts that may open the configuration directory's files, for a
// message to someone whose account may not: "root or a member of the group
// ostrel" on Linux, "an administrator or a user signed in to this PC" on
// Windows.
std::string ConfigurationReaders();

}  // namespace platform
