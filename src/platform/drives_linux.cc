// Linux has no drive letters: every path is kNone.
#include "platform/drives.h"

namespace platform {
namespace {

class noDrives : public Drives {
 public:
  DriveOf Describe(const std::string&) override { return {}; }
};

}  // namespace

Drives& SystemDrives() {
  static noDrives drives;
  return drives;
}

}  // namespace platform
