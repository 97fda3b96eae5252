// Output capture: everything the program prints on standard output and
// standard error is echoed to the console and logged, one stamped line
// ("2026-05-01T10:15:00Z  text") per printed line.
#pragma once

#include <functional>

#include "base/error.h"
#include "logs/writer.h"

namespace logs {

// Longest captured line; a longer one is logged in pieces of this size so
// that the pipe is always drained and printing never blocks.
constexpr size_t kMaxLine = 1024 * 1024;

// Starts the capture into w and gives the function that ends it: it puts
// the streams back and returns once every printed byte (a last line without
// a line feed included) is in the log. REQUIRES: w outlives the capture;
// one capture per process at a time.
base::Result<std::function<void()>> Capture(Writer& w, Clock now = {});

}  // namespace logs
