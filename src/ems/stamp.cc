#include "ems/stamp.h"

#include <cstring>
#include <string>

#include "crypto/crypto.h"

namespace ems {
namespace {

void appendNumber(std::string& out, uint64_t v) {
  char b[sizeof v];
  std::memcpy(b, &v, sizeof v);
  out.append(b, sizeof v);
}

// Each file as its path, a zero byte, then fixed-width numbers, so no two
// different lists of files read as the same bytes.
FilesStamp digest(std::span<const FileRef> files, bool full) {
  std::string rec;
  rec.reserve(files.size() * 96);
  for (const FileRef& f : files) {
    rec.append(f.Path);
    rec.push_back('\0');
    appendNumber(rec, static_cast<uint64_t>(f.Size));
    appendNumber(rec, static_cast<uint64_t>(f.ModTime.Unix()));
    appendNumber(rec, static_cast<uint64_t>(f.ModTime.Nanosecond()));
    appendNumber(rec, static_cast<uint64_t>(f.ChangeTimeUnixNano));
    if (!full) continue;
    appendNumber(rec, f.Id.volume);
    appendNumber(rec, f.Id.index);
  }
  const std::string sum = crypto::Sha256Sum(rec);
  FilesStamp s;
  std::memcpy(s.bytes.data(), sum.data(), s.bytes.size());
  return s;
}

}  // namespace

FilesStamp ReadinessStamp(std::span<const FileRef> files) { return digest(files, false); }
FilesStamp FullStamp(std::span<const FileRef> files) { return digest(files, true); }

}  // namespace ems
