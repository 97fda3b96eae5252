/*
 * Keeps the program's log file. OpenNamed makes the folder, opens the file for appending and
 * records its current size. Each Write, under the lock, first checks that the path still names the
 * open file and reopens it if not, then rotates when the write would pass kMaxSize, then appends.
 * Rotation closes the file, renames it to the stem plus a compact UTC stamp, reopens the name and
 * prunes old rotations beyond kKeep. The UTC helpers serve both the line stamps and the rotation
 * names.
 */
#include "logs/writer.h"

#include <algorithm>
#include <cerrno>

#include "base/path.h"
#include "fmt/format.h"
#include "platform/filesystem.h"

namespace logs {

namespace {

struct Civil {
  int year;
  unsigned month, day;
  long hour, minute, second;
};

// Flooring to whole seconds and then to days keeps the time of day non-negative even before the
// epoch: one second before it gives 1969-12-31 with 23:59:59.
Civil civilUTC(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), long(hms.hours().count()),
          long(hms.minutes().count()), long(hms.seconds().count())};
}

// Cuts at the last dot, so "ostrel.log" gives "ostrel"; a name without a dot is kept whole.
std::string stemOf(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// From the last dot on, so a rotation name ends in ".log"; empty when there is no dot.
std::string extOf(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

std::string StampUTC(std::chrono::system_clock::time_point t) {
  Civil c = civilUTC(t);
  return fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

std::string CompactUTC(std::chrono::system_clock::time_point t) {
  Civil c = civilUTC(t);
  return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}", c.year, c.month, c.day, c.hour, c.minute,
                     c.second);
}

Writer::Writer(std::string dir, std::string name, Clock now)
    : dir_(std::move(dir)), name_(std::move(name)), path_(base::filepath::Join(dir_, name_)), now_(std::move(now)) {}

base::Result<std::unique_ptr<Writer>> OpenNamed(const std::string& folder, const std::string& name,
                                                Clock now) {
  // An empty clock falls back to the system clock, so now_ is always callable.
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  std::string dir = base::filepath::Join(folder, "logs");
  if (auto st = platform::RealFileSystem().MkdirAll(dir, 0755); !st)
    return base::Fail(base::Wrap(st.error(), "creating " + dir));
  std::unique_ptr<Writer> w(new Writer(dir, name, std::move(now)));
  auto file = platform::RealFileSystem().OpenWrite(w->path_, 0644, platform::WriteMode::kAppend);
  if (!file) return base::Fail(file.error());
  // size_ starts at the existing length, so a log reopened near kMaxSize rotates at the first
  // write that would pass it.
  auto size = (*file)->Size();
  if (!size) return base::Fail(size.error());
  w->file_ = std::move(*file);
  w->size_ = *size;
  return w;
}

base::Result<std::unique_ptr<Writer>> Open(const std::string& folder, Clock now) {
  return OpenNamed(folder, "ostrel.log", std::move(now));
}

base::Result<size_t> Writer::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (!file_) return data.size();
  followPathLocked();
  // An empty file is already fresh: rotating it would only leave an empty
  // rotation behind, or replace a real one made within the same second.
  if (size_ > 0 && size_ + static_cast<int64_t>(data.size()) > kMaxSize &&
      (rotateAfter_ == std::chrono::system_clock::time_point{} || now_() >= rotateAfter_)) {
    // If rotation cannot reopen the path, file_ stays null and every later Write is dropped as if
    // written.
    if (auto st = rotateLocked(); !st) return base::Fail(st.error());
  }
  if (auto st = file_->Write(data); !st) return base::Fail(st.error());
  // With size_ at kMaxSize minus 10, a 20-byte write makes 4194314, which is over 4194304, so the
  // rotation happens before these bytes go in.
  size_ += static_cast<int64_t>(data.size());
  return data.size();
}

void Writer::followPathLocked() {
  auto open = file_->Stat();
  // With no file identity to compare, a moved or deleted log cannot be noticed, so writing goes on
  // as it is.
  if (!open || open->id == platform::FileId{}) return;  // nothing to tell the files apart by
  auto named = platform::RealFileSystem().Stat(path_);
  if (named && named->id == open->id) return;
  // Anything but a file gone or another file in its place (a folder that
  // cannot be looked at for now) leaves the writing as it is.
  if (!named && !base::IsNotExist(named.error())) return;
  // The folder is made again too, in case it was removed along with the log.
  if (!platform::RealFileSystem().MkdirAll(dir_, 0755)) return;
  auto file = platform::RealFileSystem().OpenWrite(path_, 0644, platform::WriteMode::kAppend);
  if (!file) return;  // tried again at the next write
  auto size = (*file)->Size();
  if (!size) return;
  (void)file_->Close();
  file_ = std::move(*file);
  size_ = *size;
}

base::Outcome Writer::rotateLocked() {
  (void)file_->Close();
  file_.reset();
  // For "ostrel.log" this gives "ostrel-" plus the compact stamp plus ".log", which is the shape
  // prune and the bundle look for.
  std::string rotated = base::filepath::Join(dir_, stemOf(name_) + "-" + CompactUTC(now_()) + ".log");
  // A failed rename leaves the log where it is, to be written on; each try
  // may take seconds (a held file's rename is retried), so the next waits.
  if (platform::RealFileSystem().Rename(path_, rotated)) {
    rotateAfter_ = {};
  } else {
    // Until this time passes, Write's size check does not rotate, so a held log grows past
    // kMaxSize rather than retrying on every line.
    rotateAfter_ = now_() + kRotateRetry;
  }
  auto file = platform::RealFileSystem().OpenWrite(path_, 0644, platform::WriteMode::kAppend);
  if (!file) return base::Fail(base::SysFail("write", path_, EINVAL));
  auto size = (*file)->Size();
  if (!size) return base::Fail(base::SysFail("write", path_, EINVAL));
  file_ = std::move(*file);
  size_ = *size;
  // Pruning runs only after the log has been reopened.
  prune();
  return {};
}

void Writer::prune() {
  auto names = platform::RealFileSystem().ListDir(dir_);
  if (!names) return;
  const std::string prefix = stemOf(name_) + "-";
  std::vector<std::string> rotations;
  for (const platform::DirEntry& e : *names)
    if (e.name.starts_with(prefix) && extOf(e.name) == ".log") rotations.push_back(e.name);
  // The compact stamp has a fixed width, so names in descending order run newest first; from index
  // kKeep on they are removed, so seven rotations lose the two oldest.
  std::sort(rotations.begin(), rotations.end(), std::greater<>());
  for (size_t i = kKeep; i < rotations.size(); ++i) (void)platform::RealFileSystem().Remove(base::filepath::Join(dir_, rotations[i]));
}

base::Outcome Writer::Close() {
  std::lock_guard lock(mu_);
  if (!file_) return {};
  auto st = file_->Close();
  file_.reset();
  return st;
}

// Reads by path rather than through the open handle, so it returns whatever file the name holds
// now.
std::string Writer::Tail(size_t n) {
  std::lock_guard lock(mu_);
  auto data = platform::RealFileSystem().ReadFile(path_);
  if (!data) return {};
  return data->size() <= n ? *data : data->substr(data->size() - n);
}

}  // namespace logs
