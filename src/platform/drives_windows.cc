// Drive letters on Windows: GetDriveTypeW tells a missing letter, a local
// drive and a network drive apart; WNetGetUniversalNameW gives a network
// drive's path by the share's name.
#include <windows.h>
#include <winnetwk.h>

#include <vector>

#include "platform/drives.h"
#include "platform/win32_windows.h"

namespace platform {
namespace {

class systemDrives : public Drives {
 public:
  DriveOf Describe(const std::string& path) override {
    DriveOf d;
    d.letter = DriveLetterOf(path);
    if (d.letter.empty()) return d;
    std::wstring root = Widen(d.letter) + L"\\";
    switch (GetDriveTypeW(root.c_str())) {
      case DRIVE_NO_ROOT_DIR:
        d.kind = DriveOf::Kind::kMissing;
        return d;
      case DRIVE_REMOTE:
        d.kind = DriveOf::Kind::kNetwork;
        break;
      default:
        d.kind = DriveOf::Kind::kLocal;
        return d;
    }
    std::wstring wide = Widen(path.size() == 2 ? path + "\\" : path);
    DWORD size = 1024;
    std::vector<char> buf(size);
    DWORD rc = WNetGetUniversalNameW(wide.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buf.data(), &size);
    if (rc == ERROR_MORE_DATA) {
      buf.resize(size);
      rc = WNetGetUniversalNameW(wide.c_str(), UNIVERSAL_NAME_INFO_LEVEL, buf.data(), &size);
    }
    if (rc == NO_ERROR) {
      auto* info = reinterpret_cast<UNIVERSAL_NAME_INFOW*>(buf.data());
      if (info->lpUniversalName) d.unc = Narrow(info->lpUniversalName);
    } else {
      d.why = Win32Fail("WNetGetUniversalName", path, rc).Message();
    }
    return d;
  }
};

}  // namespace

Drives& SystemDrives() {
  static systemDrives drives;
  return drives;
}

}  // namespace platform
