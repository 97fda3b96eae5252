/*
 * Registers the shared upload options and turns their values into an uploader, a file name and one
 * PUT per written document. uploader builds a ship::Uploader only when a URL is given. send names
 * the file with namePrefix, which takes the given prefix or the host name through reducePrefix. It
 * then uploads under its own five-minute limit, printing size, time and address on success.
 */
#include "agent/upload_flags.h"

#include <chrono>
#include <ostream>

#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/text.h"
#include "platform/host.h"

namespace agent {
namespace {

// Every other byte counts as one to replace, including each byte of a multi-byte character.
bool keep(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

void addUploadFlags(base::FlagSet& fs, uploadFlags* f) {
  fs.String("upload-url", &f->url, "",
            "PUT the output to this URL (an S3 presigned URL, an Azure SAS URL, or your own endpoint)");
  fs.Bool("upload-append-name", &f->appendName, false,
          "append the filename to the upload URL path; leave off for a presigned URL signed for one key");
  fs.Bool("upload-insecure", &f->insecure, false, "allow plain http for the upload URL");
  fs.String("upload-prefix", &f->prefix, "",
            "prefix uploaded filenames; defaults to this machine's hostname so several stores do not collide");
}

bool uploadFlags::given() const {
  return !base::TrimSpace(url).empty() || appendName || insecure || !base::TrimSpace(prefix).empty();
}

base::Result<std::optional<ship::Uploader>> uploadFlags::uploader() const {
  if (base::TrimSpace(url).empty()) return std::optional<ship::Uploader>();
  auto up = ship::Uploader::New({.URL = url, .AppendName = appendName, .Insecure = insecure});
  if (!up) return base::Fail(up.error());
  return std::optional<ship::Uploader>(std::move(*up));
}

// There are three passes: each run of other characters becomes one '-', runs of '.' shrink to one,
// and leading and trailing '-' and '.' are cut. Example: "  My Shop!..PC " gives "-My-Shop-..PC-",
// then "-My-Shop-.PC-", then "My-Shop-.PC".
std::string reducePrefix(std::string_view raw) {
  std::string runs;
  for (size_t i = 0; i < raw.size();) {
    if (keep(raw[i])) {
      runs += raw[i++];
      continue;
    }
    runs += '-';
    while (i < raw.size() && !keep(raw[i])) i++;
  }
  std::string dots;
  for (size_t i = 0; i < runs.size(); i++) {
    if (runs[i] == '.' && !dots.empty() && dots.back() == '.') continue;
    dots += runs[i];
  }
  size_t b = dots.find_first_not_of("-."), e = dots.find_last_not_of("-.");
  // Empty input, or input of nothing but '-' and '.', reduces to empty, which leaves the file name
  // unprefixed.
  if (b == std::string::npos) return "";
  return dots.substr(b, e - b + 1);
}

std::string uploadFlags::namePrefix() const {
  std::string p(base::TrimSpace(prefix));
  // A host name that cannot be read gives an empty prefix, and so no prefix at all.
  if (p.empty()) p = platform::HostName().value_or("");
  return reducePrefix(p);
}

std::string uploadFlags::name(std::string_view file) const {
  std::string p = namePrefix();
  return p.empty() ? std::string(file) : p + "/" + std::string(file);
}

base::Outcome uploadFlags::send(const std::optional<ship::Uploader>& up, std::string_view file, std::string_view bytes,
                               std::ostream& out, std::ostream& err) const {
  // Without an uploader the upload option was off: success, nothing printed.
  if (!up) return {};
  std::string n = name(file);
  // A context of its own: stopping the service does not cut an upload short.
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), base::RealClock(), std::chrono::minutes(5));
  ship::Result r;
  auto st = up->Upload(ctx, n, bytes, &r);
  // The timeout is released as soon as the upload returns, whether or not it succeeded.
  cancel();
  if (!st) {
    // The failure is printed and also returned, leaving to the caller whether it stops the
    // command.
    err << "    upload FAILED: " << st.error().Message() << "\n";
    return st;
  }
  out << "    uploaded " << n << " (" << r.Bytes << " bytes, "
      << base::FormatDuration(base::RoundDuration(r.Took, std::chrono::milliseconds(1))) << ") -> " << r.URL << "\n";
  return {};
}

}  // namespace agent
