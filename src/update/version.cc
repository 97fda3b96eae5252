/*
 * Parses dotted decimal versions into numbers and compares them part by part.
 */
#include "update/version.h"

#include <cstdint>
#include <vector>

#include "base/gofmt.h"

namespace update {
namespace {

base::Result<std::vector<uint64_t>> parseVersion(std::string_view v) {
  if (v.empty()) return base::Fail("empty version");
  auto bad = [&] { return base::Fail(base::Quote(v) + " is not a dotted numeric version"); };
  std::vector<uint64_t> parts;
  size_t start = 0;
  while (true) {
    size_t dot = v.find('.', start);
    std::string_view part = v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part fails, so "1..2", ".1" and "1." are all refused.
    if (part.empty()) return bad();
    uint64_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return bad();
      uint64_t d = static_cast<uint64_t>(c - '0');
      // This keeps n*10+d at or below INT64_MAX, so a part of 9223372036854775808 or more fails.
      if (n > (static_cast<uint64_t>(INT64_MAX) - d) / 10) return bad();  // beyond a 64-bit whole number
      n = n * 10 + d;
    }
    parts.push_back(n);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

base::Outcome CheckVersion(std::string_view v) {
  auto p = parseVersion(v);
  if (!p) return base::Fail(p.error());
  return {};
}

base::Result<int> CompareVersions(std::string_view a, std::string_view b) {
  auto pa = parseVersion(a);
  if (!pa) return base::Fail(pa.error());
  auto pb = parseVersion(b);
  if (!pb) return base::Fail(base::Wrap(pb.error(), "running version"));
  size_t n = std::max(pa->size(), pb->size());
  for (size_t i = 0; i < n; i++) {
    // Leading zeros parse away and missing parts count as 0. So "2026.10.08" equals "2026.10.8",
    // "1.2" equals "1.2.0", and "1.10" is newer than "1.9".
    uint64_t x = i < pa->size() ? (*pa)[i] : 0, y = i < pb->size() ? (*pb)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace update
