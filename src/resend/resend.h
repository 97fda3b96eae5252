// Resend requests: the control panel asks the service to send an estimate
// again by dropping an empty file
//   "resend-" + STEM + "-" + creation Unix nanoseconds + "-" + random + ".req"
// into the configuration directory. Files are created once, exclusively and
// never through a link, and deleted by the service when handled.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace resend {

// "not an estimate number": the stem is not 1 to 16 letters, digits or
// underscores.
extern const base::Error ErrNotEstimateNumber;

// True for 1 to 16 ASCII letters, digits or underscores.
bool ValidStem(std::string_view stem);

struct Request {
  std::string Stem;                // as in the first of its file names
  std::vector<std::string> Files;  // paths, in name order

  // Time since the newest file was created; zero when that cannot be told
  // for any of them.
  base::Duration Age(std::chrono::system_clock::time_point now) const;
  // Deletes the request's files, ignoring failures.
  void Done() const;
};

// Creates one request file for the upper-cased stem. ErrNotEstimateNumber
// for a bad stem (nothing is created); other failures unchanged.
base::Outcome Ask(const std::string& dir, std::string_view stem,
                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The pending requests in dir, one per stem (compared without regard to
// case) in byte order of the stems. Files whose stem does not fit the
// pattern are ignored.
std::vector<Request> Pending(const std::string& dir);

}  // namespace resend
