// Diagnostics bundles: the service's support archive. One zip with a short
// description of the PC, the current and the previous log, the journal and a
// copy of the configuration reduced to an allow-list of keys, and the
// uploader that PUTs one to the configured address now and then.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "ship/uploader.h"

namespace logs {

class Writer;

// The zip's bytes: "about.txt", "ostrel.log", "previous.log",
// "journal.json", "config.json", each only when its source can be read.
// Fails only when the archive cannot be finished.
base::Result<std::string> Bundle(const std::string& configDir, const std::string& logPath, const std::string& version,
                                 base::Clock& clock = base::RealClock());

// The configuration with every value outside the allow-list replaced by
// "(omitted)"; "{}" when the text is not a JSON object.
std::string RedactConfig(std::string_view configJson);

class Uploader {
 public:
  // No uploader (null, no error) when url is empty; "diagnostics
  // destination: ..." when the uploader refuses the address. Progress goes
  // to out, failures to err.
  static base::Result<std::unique_ptr<Uploader>> New(Writer* log, std::string configDir, std::string version,
                                                     const std::string& url, base::Duration every, std::ostream& out,
                                                     std::ostream& err, base::Clock& clock = base::RealClock());
  // Sends a bundle when the interval has passed since the last sending
  // (always before the first).
  void Tick(const base::Context& ctx);
  // Builds and uploads a bundle now; failures are printed, never returned.
  void Send(const base::Context& ctx);

  void SetClient(std::shared_ptr<http::Client> c) { up_.SetClient(std::move(c)); }
  base::Duration Interval() const { return every_; }

 private:
  Uploader(ship::Uploader up) : up_(std::move(up)) {}
  Writer* log_ = nullptr;
  std::string configDir_;
  std::string version_;
  ship::Uploader up_;
  base::Duration every_{0};
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  base::Clock* clock_ = nullptr;
  bool sent_ = false;
  base::Duration last_{0};
};

}  // namespace logs
