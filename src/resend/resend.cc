#include "resend/resend.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>

#include "crypto/crypto.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/filesystem.h"

namespace resend {

const base::Error ErrNotEstimateNumber = base::Error::Sentinel("not an estimate number");

namespace {

constexpr std::string_view kPrefix = "resend-";
constexpr std::string_view kSuffix = ".req";
// A name collision needs the same stem, nanosecond and random number; a
// bound keeps a broken random source from looping for ever.
constexpr int kMaxTries = 64;

bool stemChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The name between "resend-" and ".req", or nothing for other files.
std::string_view middle(std::string_view name) {
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix) || name.size() < kPrefix.size() + kSuffix.size())
    return {};
  return name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
}

base::Result<uint64_t> randomNumber() {
  auto bytes = crypto::RandomBytes(8);
  if (!bytes) return base::Fail(bytes.error());
  uint64_t v = 0;
  for (unsigned char c : *bytes) v = (v << 8) | c;
  return v >> 1;  // a non-negative 63-bit number
}

}  // namespace

bool ValidStem(std::string_view stem) {
  if (stem.empty() || stem.size() > 16) return false;
  for (char c : stem)
    if (!stemChar(c)) return false;
  return true;
}

base::Outcome Ask(const std::string& dir, std::string_view stem, std::chrono::system_clock::time_point now) {
  if (!ValidStem(stem)) return base::Fail(ErrNotEstimateNumber);
  std::string upper(stem);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  base::Outcome st;
  for (int i = 0; i < kMaxTries; ++i) {
    auto r = randomNumber();
    if (!r) return base::Fail(r.error());
    std::string path = base::filepath::Join(dir, std::string(kPrefix) + upper + "-" + std::to_string(nanos) + "-" +
                       std::to_string(*r) + std::string(kSuffix));
    st = platform::RealFileSystem().CreateExclusive(path, 0600);
    if (st || !platform::IsExist(st.error())) return st;
  }
  return st;
}

std::vector<Request> Pending(const std::string& dir) {
  auto entries = platform::RealFileSystem().ListDir(dir);
  if (!entries) return {};
  std::vector<Request> out;
  for (const platform::DirEntry& e : *entries) {
    std::string_view mid = middle(e.name);
    if (mid.empty()) continue;
    std::string_view stem = mid.substr(0, mid.find('-'));
    if (!ValidStem(stem)) continue;
    // One request per estimate, whatever the case its files spell it in.
    auto it = std::find_if(out.begin(), out.end(), [&](const Request& r) { return base::EqualFold(r.Stem, stem); });
    if (it == out.end()) it = out.insert(out.end(), Request{std::string(stem), {}});
    it->Files.push_back(base::filepath::Join(dir, e.name));
  }
  return out;
}

namespace {

// The creation time a request file's name carries, or none when it cannot
// be read.
std::optional<int64_t> createdNanos(const std::string& file) {
  std::string name = base::filepath::Base(file);
  std::string_view mid = middle(name);
  size_t first = mid.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = mid.substr(first + 1);
  std::string_view digits = rest.substr(0, rest.find('-'));
  int64_t nanos = 0;
  const char* b = digits.data();
  const char* e = b + digits.size();
  if (b != e && *b == '+') ++b;  // strconv.ParseInt accepts a sign
  auto [ptr, ec] = std::from_chars(b, e, nanos);
  if (digits.empty() || ec != std::errc() || ptr != e) return std::nullopt;
  return nanos;
}

}  // namespace

// Counted from the newest file: with files of one estimate in other cases
// the last in name order need not be the newest.
base::Duration Request::Age(std::chrono::system_clock::time_point now) const {
  if (Files.empty()) return base::Duration::zero();
  std::optional<int64_t> newest;
  for (const std::string& f : Files) {
    auto nanos = createdNanos(f);
    if (!nanos) return base::Duration::zero();
    if (!newest || *nanos > *newest) newest = nanos;
  }
  auto created = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(*newest)));
  return std::chrono::duration_cast<base::Duration>(now - created);
}

void Request::Done() const {
  for (const std::string& f : Files) (void)platform::RealFileSystem().Remove(f);
}

}  // namespace resend
