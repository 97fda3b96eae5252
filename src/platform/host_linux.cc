/*
 * Linux facts from libc and procfs: the host name, the program path read through the
 * /proc/self/exe link, and the process id.
 */
#include <cerrno>
#include <climits>
#include <unistd.h>

#include "platform/host.h"

namespace platform {

base::Result<std::string> HostName() {
  // Zeroed, with one byte kept back from gethostname, so the name always ends in a terminator.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return base::Fail(base::SysFail("gethostname", "", errno));
  return std::string(buf);
}

base::Result<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return base::Fail(base::SysFail("readlink", "/proc/self/exe", errno));
  // readlink writes no terminator, so only the n bytes it returned are taken.
  return std::string(buf, static_cast<size_t>(n));
}

int ProcessId() { return static_cast<int>(getpid()); }

}  // namespace platform
