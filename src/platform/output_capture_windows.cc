// Capture on Windows: the C runtime's descriptors 1 and 2 and the process's
// standard handles both point at the pipe, so printf, std::cout and direct
// WriteFile calls all land in it. Neither end is inheritable: a program we
// start never holds the pipe open.
//
// A program started without standard handles (the service manager starts
// the service so, Explorer the desktop program) has runtime streams stdout
// and stderr that belong to no descriptor at all: the runtime marks them
// "no console" (descriptor -2) and every print into them is dropped.
// Pointing descriptors 1 and 2 at the pipe would catch nothing, so the
// streams are tied to those descriptors first.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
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

#ifdef _UCRT
#error "the universal C runtime keeps FILE opaque: tie the streams with freopen there"
#endif

// Ties a stream that belongs to no descriptor to fd. The runtime writes a
// stream through the descriptor it names; with none it names -2.
void tieStream(FILE* stream, int fd) {
  if (_fileno(stream) >= 0) return;
  std::fflush(stream);
  stream->_file = fd;
}

// Whether fd leads anywhere: without standard handles the runtime keeps
// descriptors 0 to 2 open on no handle (or on the value -2, which Windows
// would read as the current thread).
bool leadsSomewhere(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE || h == nullptr || h == reinterpret_cast<HANDLE>(-2)) return false;
  SetLastError(NO_ERROR);
  return GetFileType(h) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// A copy of fd for keeping, or -1 when fd leads nowhere.
int keepCopy(int fd) {
  if (!leadsSomewhere(fd)) return -1;
  int saved = _dup(fd);
  if (saved >= 0) keepPrivate(saved);
  return saved;
}

// Points fd back at saved, or at the null device when there was nothing.
void putBack(int saved, int fd) {
  if (saved >= 0) {
    _dup2(saved, fd);
    return;
  }
  int null = _open("NUL", _O_WRONLY | _O_BINARY);
  if (null < 0) return;
  _dup2(null, fd);
  _close(null);
  keepPrivate(fd);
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
  p->savedOut_ = keepCopy(1);
  p->savedErr_ = keepCopy(2);
  // The echo writes through a handle of its own: the runtime locks a
  // descriptor while writing to it, and an echo stuck on a console nobody
  // reads would then hold up putting the streams back.
  HANDLE echo = nullptr;
  if (p->savedOut_ >= 0 &&
      DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(_get_osfhandle(p->savedOut_)),
                      GetCurrentProcess(), &echo, 0, FALSE, DUPLICATE_SAME_ACCESS))
    p->echo_ = echo;
  p->savedOutHandle_ = GetStdHandle(STD_OUTPUT_HANDLE);
  p->savedErrHandle_ = GetStdHandle(STD_ERROR_HANDLE);
  flushAll();
  tieStream(stdout, 1);
  tieStream(stderr, 2);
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
  if (echo_) CloseHandle(echo_);
}

size_t OutputPipe::Read(char* buf, size_t n) {
  int got = _read(readFd_, buf, static_cast<unsigned>(n > 1u << 30 ? 1u << 30 : n));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

void OutputPipe::Echo(std::string_view data) {
  size_t done = 0;
  while (echo_ && done < data.size()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1u << 30));
    if (!WriteFile(static_cast<HANDLE>(echo_), data.data() + done, want, &n, nullptr) || n == 0) return;
    done += n;
  }
}

void OutputPipe::CloseWriter() {
  if (writeFd_ < 0) return;
  flushAll();
  // Descriptors 1 and 2 hold copies of the writing end: they must let go of
  // it too, or the reader never sees the end.
  putBack(savedOut_, 1);
  putBack(savedErr_, 2);
  SetStdHandle(STD_OUTPUT_HANDLE, savedOut_ >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(1)) : savedOutHandle_);
  SetStdHandle(STD_ERROR_HANDLE, savedErr_ >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(2)) : savedErrHandle_);
  _close(writeFd_);
  writeFd_ = -1;
}

}  // namespace platform
