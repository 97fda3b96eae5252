#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/output_capture.h"

namespace platform {

base::Result<std::unique_ptr<OutputPipe>> OutputPipe::Start() {
  int fds[2];
  // Close-on-exec: programs this process starts never hold the log pipe
  // open, which would keep the reader from ever seeing its end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::SysFail("pipe", "", errno));
  std::unique_ptr<OutputPipe> p(new OutputPipe());
  p->readFd_ = fds[0];
  p->writeFd_ = fds[1];
  p->savedOut_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  p->savedErr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::dup2(fds[1], 1);
  ::dup2(fds[1], 2);
  return p;
}

OutputPipe::~OutputPipe() {
  CloseWriter();
  if (readFd_ >= 0) ::close(readFd_);
  if (savedOut_ >= 0) ::close(savedOut_);
  if (savedErr_ >= 0) ::close(savedErr_);
}

size_t OutputPipe::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::read(readFd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return 0;
  }
}

void OutputPipe::Echo(std::string_view data) {
  int fd = savedOut_ >= 0 ? savedOut_ : -1;
  size_t done = 0;
  while (fd >= 0 && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void OutputPipe::CloseWriter() {
  if (writeFd_ < 0) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (savedOut_ >= 0) ::dup2(savedOut_, 1);
  if (savedErr_ >= 0) ::dup2(savedErr_, 2);
  ::close(writeFd_);
  writeFd_ = -1;
}

}  // namespace platform
