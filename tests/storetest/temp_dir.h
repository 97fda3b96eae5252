// A fresh folder per test, removed afterwards, and small file helpers for
// the store tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/path.h"

namespace storetest {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp there: a random name, taken only if nobody has it yet.
    std::random_device rd;
    for (int i = 0; i < 100 && path_.empty(); i++) {
      auto p = std::filesystem::temp_directory_path() / ("ostrel-test-" + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) path_ = p.string();
    }
    EXPECT_FALSE(path_.empty());
#else
    std::string pattern = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
#endif
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // name under the folder, joined with the platform's separator.
  std::string operator/(const std::string& name) const { return path_ + base::filepath::kSeparator + name; }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

inline bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace storetest
