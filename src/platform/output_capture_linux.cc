#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "platform/output_capture.h"

namespace platform {

namespace {

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

base::Result<std::unique_ptr<OutputPipe>> OutputPipe::Start() {
  int fds[2], stop[2];
  // Close-on-exec throughout: programs this process starts (the web view's
  // helpers among them) never hold the log pipe open. dup2 would clear the
  // flag on standard output and error, so dup3 sets it there again.
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::SysFail("pipe", "", errno));
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return base::Fail(base::SysFail("pipe", "", err));
  }
  std::unique_ptr<OutputPipe> p(new OutputPipe());
  p->readFd_ = fds[0];
  p->writeFd_ = fds[1];
  p->stopRead_ = stop[0];
  p->stopWrite_ = stop[1];
  p->savedOut_ = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  p->savedErr_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  ::dup3(fds[1], 1, O_CLOEXEC);
  ::dup3(fds[1], 2, O_CLOEXEC);
  return p;
}

OutputPipe::~OutputPipe() {
  CloseWriter();
  closeFd(readFd_);
  closeFd(stopRead_);
  closeFd(stopWrite_);
  closeFd(savedOut_);
  closeFd(savedErr_);
}

size_t OutputPipe::Read(char* buf, size_t n) {
  for (;;) {
    pollfd p[2] = {{readFd_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (p[0].revents == 0 && p[1].revents == 0) continue;
    // Once the writer is closed, whatever is left is read without waiting:
    // another process may still hold a copy of the writing end, and its
    // end must not be awaited.
    if (p[1].revents != 0) ::fcntl(readFd_, F_SETFL, ::fcntl(readFd_, F_GETFL) | O_NONBLOCK);
    ssize_t got = ::read(readFd_, buf, n);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) return 0;
    if (errno == EINTR) continue;
    return 0;  // EAGAIN after the stop: everything is read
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
  closeFd(writeFd_);
  char one = 1;
  while (::write(stopWrite_, &one, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
