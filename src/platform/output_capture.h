// Capture of this process's own standard output and standard error: both
// are pointed at the writing end of one pipe, and the reader drains it.
// The original console streams are kept for the echo and put back at the end.
// Programs this process starts do not inherit the pipe, and the end of the
// capture never waits for another process to let go of it.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/error.h"

namespace platform {

class OutputPipe {
 public:
  // Makes the pipe and points standard output and error at it. Fails when
  // no pipe can be made; the streams are unchanged then.
  static base::Result<std::unique_ptr<OutputPipe>> Start();
  // Restores the streams if CloseWriter has not run.
  ~OutputPipe();
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  // Blocks until printed bytes arrive; gives their count, 0 at the end
  // (after CloseWriter, once everything printed before it is read, whoever
  // else still holds a copy of the writing end).
  size_t Read(char* buf, size_t n);
  // Writes to the console's original standard output; nothing when the
  // program started without one. May block while the console is not read.
  void Echo(std::string_view data);
  // Flushes buffered output, puts the original streams back and closes the
  // writing end, so the reader sees the end after the last printed byte.
  void CloseWriter();

 private:
  OutputPipe() = default;
  int readFd_ = -1;
  int writeFd_ = -1;
  int savedOut_ = -1;
  int savedErr_ = -1;
  int stopRead_ = -1;   // readable once CloseWriter has run
  int stopWrite_ = -1;
  // Windows: the standard handles the process started with (none, maybe).
  void* savedOutHandle_ = nullptr;
  void* savedErrHandle_ = nullptr;
  void* echo_ = nullptr;  // Windows: the echo's own handle to the console
};

}  // namespace platform
