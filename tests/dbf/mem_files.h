// In-memory files for the table reader: tests and the fuzz driver build
// tables with dbfgen, patch bytes and open them without touching the disk.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "dbf/table.h"

namespace dbftest {

// Serves reads from a string it does not own, so the string must outlive the file; changes made to
// the string after opening show up in later reads.
class MemFile : public platform::RandomAccessFile {
 public:
  explicit MemFile(const std::string* data) : data_(data) {}
  base::Result<size_t> ReadAt(void* buf, size_t n, uint64_t off) override {
    if (!data_) return base::Fail("read: file already closed");
    // An offset at or past the end is a zero-byte read, not an error.
    if (off >= data_->size()) return size_t{0};
    // Short read at the tail: with 100 bytes, n 16 and off 90, 10 bytes are copied.
    size_t got = std::min<uint64_t>(n, data_->size() - off);
    std::memcpy(buf, data_->data() + off, got);
    return got;
  }
  base::Result<uint64_t> Size() override { return static_cast<uint64_t>(data_ ? data_->size() : 0); }
  base::Result<platform::FileStat> Stat() override {
    platform::FileStat st;
    st.type = platform::FileType::kRegular;
    st.size = data_ ? static_cast<int64_t>(data_->size()) : 0;
    return st;
  }
  base::Outcome Close() override {
    // After Close, reads fail and Size and Stat report zero.
    data_ = nullptr;
    return {};
  }

 private:
  const std::string* data_;
};

// A folder of named files. REQUIRES: outlives every table opened from it.
struct MemFiles {
  std::map<std::string, std::string> files;

  dbf::FileSource Source() const {
    return dbf::FileSource{
        [this](const std::string& p) -> base::Result<std::unique_ptr<platform::RandomAccessFile>> {
          auto it = files.find(p);
          if (it == files.end()) return base::Fail(base::SysFail("open", p, ENOENT));
          // Points at the map's own string, which stays in place for as long as the entry exists.
          return std::unique_ptr<platform::RandomAccessFile>(new MemFile(&it->second));
        },
        [this](const std::string& dir) -> base::Result<std::vector<std::string>> {
          // Lists only direct children: for "dir" the prefix is "dir/", so "dir/X.AD1" yields
          // "X.AD1" while "dir/sub/Y" is skipped; "." lists the top-level names.
          std::string prefix = dir == "." ? "" : dir;
          if (!prefix.empty() && prefix.back() != '/') prefix += '/';
          std::vector<std::string> names;
          for (const auto& [path, _] : files) {
            if (path.compare(0, prefix.size(), prefix) != 0) continue;
            std::string name = path.substr(prefix.size());
            if (name.find('/') == std::string::npos) names.push_back(name);
          }
          return names;
        },
    };
  }

  base::Result<std::unique_ptr<dbf::Table>> Open(const std::string& path) const {
    return dbf::OpenWith(path, Source());
  }
};

}  // namespace dbftest
