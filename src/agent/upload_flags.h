// The four upload options that run, convert and report share: each
// document a command writes can also be PUT to an address of the user's
// choosing (a pre-signed object-store address or one's own endpoint).
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/flag.h"
#include "ship/uploader.h"

namespace agent {

struct uploadFlags {
  std::string url;
  bool appendName = false;
  bool insecure = false;
  std::string prefix;

  // Whether any of the options was given a value; blanks are none.
  bool given() const;
  // None (and no error) when "upload-url" is blank; the uploader's own
  // refusal otherwise (plain http without -upload-insecure).
  base::Result<std::optional<ship::Uploader>> uploader() const;
  // "upload-prefix", else the host name, reduced to letters, digits, ".",
  // "_" and "-".
  std::string namePrefix() const;
  // prefix + "/" + file, or file alone without a prefix.
  std::string name(std::string_view file) const;
  // Uploads bytes under name(file) with a limit of its own of 5 minutes and
  // prints the outcome; nothing without an uploader.
  base::Outcome send(const std::optional<ship::Uploader>& up, std::string_view file, std::string_view bytes,
                    std::ostream& out, std::ostream& err) const;
};

// Registers the options on fs in their documented order. REQUIRES: the
// returned record outlives fs's parsing (it holds the values).
void addUploadFlags(base::FlagSet& fs, uploadFlags* f);

// The prefix reduction, for a given raw prefix.
std::string reducePrefix(std::string_view raw);

}  // namespace agent
