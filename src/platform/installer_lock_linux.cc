#include "platform/installer_lock.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool LockFileHeld(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  // An open-file-description lock query sees locks of every holder, this
  // process's other descriptors included, and takes nothing itself.
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

bool InstallerBusy() { return LockFileHeld(kInstallerLockFile); }

}  // namespace platform
