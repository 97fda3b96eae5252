/*
 * Lists a folder through one descriptor, opened with O_NONBLOCK: fdopendir reads the names from it
 * and fstatat looks up each name relative to it, links not followed, so every entry is examined in
 * the folder that was read. The entries are sorted once the reading ends.
 */
#include "platform/dir_list.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

base::Result<std::vector<DirEntry>> ListDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::Fail(base::SysFail("open", dir, errno));
  DIR* d = ::fdopendir(fd);
  if (!d) {
    int e = errno;
    ::close(fd);
    return base::Fail(base::SysFail("open", dir, e));
  }
  std::vector<DirEntry> out;
  // readdir gives null both at the end and on an error, and only errno tells the two apart.
  errno = 0;
  while (struct dirent* de = ::readdir(d)) {
    std::string name = de->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.Name = std::move(name);
    struct stat st;
    if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      e.IsDir = S_ISDIR(st.st_mode);
      e.IsRegular = S_ISREG(st.st_mode);
      e.InfoOk = true;
      e.Size = static_cast<int64_t>(st.st_size);
      e.ModTimeUnixNano = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    } else if (de->d_type == DT_DIR) {
      e.IsDir = true;
    }
    out.push_back(std::move(e));
    // Cleared again so that an error left by fstatat is not taken for a read error.
    errno = 0;
  }
  int readErr = errno;
  ::closedir(d);
  if (readErr != 0) return base::Fail(base::SysFail("readdirent", dir, readErr));
  std::sort(out.begin(), out.end(), [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return out;
}

}  // namespace platform
