// The heartbeat "status.json" in the service dir: what the service is doing,
// written by the service and read by the control panel (also on behalf of
// the window), which counts the service alive while the record is fresh.
// Replaced atomically, so a reader always sees a whole record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/gotime.h"

namespace status {

// The outcome of one resend request.
struct Resend {
  std::string Result;
  base::Time At;
  std::vector<std::string> IDs;
  bool operator==(const Resend&) const = default;
};

struct Status {
  base::Time At;
  std::string State;  // "running" after a scan, "waiting" without an export folder, "stopped" at the end
  std::string Dir;
  std::string ScanError;
  std::string Version;
  base::Duration Interval{0};  // written as whole nanoseconds
  int64_t PID = 0;
  int64_t Arriving = 0;
  std::map<std::string, Resend> Resends;  // by estimate stem
  std::string SignIn;                     // "needed", "expired" or "revoked"
  std::string SignInToken;
  int64_t Waiting = 0;
  // Estimates whose export in the folder the service read with error
  // findings (by upper-cased stem, the number of them). The checks never
  // stop a conversion: these are converted and sent all the same.
  std::map<std::string, int64_t> ErrorFindings;

  // Fresh while now - At is under twice the interval (30 minutes when zero
  // or less) plus 5 minutes; never without At, nor once the service wrote
  // that it stopped, nor when At lies more than kAheadSlack after now.
  bool Alive(const base::Time& now) const;
  // How far ahead of the reader's clock a beat may be dated and still count.
  static constexpr base::Duration kAheadSlack = std::chrono::minutes(1);
  // The file's text: two-space indentation, no final line feed.
  std::string Encode() const;
  bool operator==(const Status&) const = default;
};

// Writes "status.json" in serviceDir (created with mode 0755 when missing).
base::Outcome Write(const std::string& serviceDir, const Status& s);
// The heartbeat, or none when the file is missing or cannot be decoded.
std::optional<Status> Read(const std::string& serviceDir);

}  // namespace status
