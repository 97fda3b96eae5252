// Capture on Windows: the C runtime's descriptors 1 and 2 and the process's
// standard handles both point at the pipe, so printf, std::cout and direct
// WriteFile calls all land in it. Neither end is inheritable: a program we
// start never holds the pipe open.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/output_capture.h"
#include "platform/win32_windows.h"

namespace platform {
namespace {

// The descriptor's own handle made non-inheritable: the runtime duplicates
// handles as inheritable.
void keepPrivate(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
}

void flushAll() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

base::Result<std::unique_ptr<OutputPipe>> OutputPipe::Start() {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return base::Fail(Win32Fail("pipe", "", GetLastError()));
  int readFd = _open_osfhandle(reinterpret_cast<intptr_t>(r), _O_RDONLY | _O_BINARY);
  int writeFd = _open_osfhandle(reinterpret_cast<intptr_t>(w), _O_WRONLY | _O_BINARY);
  if (readFd < 0 || writeFd < 0) {
    if (readFd < 0) CloseHandle(r); else _close(readFd);
    if (writeFd < 0) CloseHandle(w); else _close(writeFd);
    return base::Fail("pipe: cannot attach the pipe to the C runtime");
  }
  std::unique_ptr<OutputPipe> p(new OutputPipe());
  p->readFd_ = readFd;
  p->writeFd_ = writeFd;
  p->savedOut_ = _dup(1);
  p->savedErr_ = _dup(2);
  if (p->savedOut_ >= 0) keepPrivate(p->savedOut_);
  if (p->savedErr_ >= 0) keepPrivate(p->savedErr_);
  flushAll();
  _dup2(writeFd, 1);
  _dup2(writeFd, 2);
  keepPrivate(1);
  keepPrivate(2);
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  // The C runtime buffers standard error too once it is no console: a
  // warning would reach the log only at the next flush, after later
  // progress lines, or never if the program dies. Unbuffered, each print
  // is still one write.
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  return p;
}

OutputPipe::~OutputPipe() {
  CloseWriter();
  if (readFd_ >= 0) _close(readFd_);
  if (savedOut_ >= 0) _close(savedOut_);
  if (savedErr_ >= 0) _close(savedErr_);
}

size_t OutputPipe::Read(char* buf, size_t n) {
  int got = _read(readFd_, buf, static_cast<unsigned>(n > 1u << 30 ? 1u << 30 : n));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void OutputPipe::Echo(std::string_view data) {
  size_t done = 0;
  while (savedOut_ >= 0 && done < data.size()) {
    int n = _write(savedOut_, data.data() + done, static_cast<unsigned>(data.size() - done));
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void OutputPipe::CloseWriter() {
  if (writeFd_ < 0) return;
  flushAll();
  // Descriptors 1 and 2 hold copies of the writing end: they must let go of
  // it too, or the reader never sees the end.
  if (savedOut_ >= 0) _dup2(savedOut_, 1);
  if (savedErr_ >= 0) _dup2(savedErr_, 2);
  SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
  SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  _close(writeFd_);
  writeFd_ = -1;
}

}  // namespace platform
