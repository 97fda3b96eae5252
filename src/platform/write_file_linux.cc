/*
 * A file written through one descriptor: Create opens it, Write loops until every byte is taken,
 * and Close or the destructor releases it. After Close, fd_ is -1 and Write fails with EBADF.
 */
#include "platform/write_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

base::Result<std::unique_ptr<WriteFile>> WriteFile::Create(const std::string& path, int mode, Mode how) {
  // O_NOFOLLOW refuses a link as the last part of the path. With O_EXCL, O_CREAT fails with EEXIST
  // on any existing path. O_CLOEXEC keeps started processes from inheriting the descriptor.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (how == Mode::kExclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) return base::Fail(base::SysFail("open", path, errno));
  return std::unique_ptr<WriteFile>(new WriteFile(path, fd));
}

WriteFile::~WriteFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Status WriteFile::Write(std::string_view data) {
  if (fd_ < 0) return base::Fail(base::SysFail("write", path_, EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::SysFail("write", path_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Status WriteFile::Close() {
  if (fd_ < 0) return {};
  int rc = ::close(fd_);
  // fd_ is cleared before rc is checked, so neither a second Close nor the destructor closes that
  // number again. EINTR counts as closed.
  fd_ = -1;
  if (rc != 0 && errno != EINTR) return base::Fail(base::SysFail("close", path_, errno));
  return {};
}

}  // namespace platform
