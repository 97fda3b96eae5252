/*
 * Opens the file without blocking or following links, uses fstat to check that it is a regular
 * file, and closes it again.
 */
#include "platform/open_check.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

base::Status CheckOpen(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  struct stat st;
  int rc = ::fstat(fd, &st);
  // errno is saved before close can change it.
  int e = errno;
  ::close(fd);
  if (rc != 0) return base::Fail(base::SysFail("stat", path, e));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Error("open " + path + ": not a regular file"));
  return {};
}

}  // namespace platform
