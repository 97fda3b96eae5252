/*
 * Answers the path questions with stat, lstat and open; only LstatPath can set IsLink, since stat
 * reports on the link's target instead.
 */
#include "platform/path_stat.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

base::Result<PathInfo> StatPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::SysFail("stat", path, errno));
  PathInfo info;
  info.IsDir = S_ISDIR(st.st_mode);
  return info;
}

base::Status CheckReadDir(const std::string& path) {
  // O_DIRECTORY makes anything but a folder fail here, so success means it is a folder that can be
  // opened for reading.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  ::close(fd);
  return {};
}

}  // namespace platform

namespace platform {

base::Result<PathInfo> LstatPath(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::SysFail("lstat", path, errno));
  PathInfo info;
  info.IsDir = S_ISDIR(st.st_mode);
  info.IsLink = S_ISLNK(st.st_mode);
  return info;
}

// Linux has a single tree, so its root is the only start.
std::vector<std::string> DriveRoots() { return {"/"}; }

}  // namespace platform
