// Setting the process environment from a test, the same on Linux and on
// Windows. SetEnv(name, nullptr) removes the variable. On Windows an empty
// value removes it too, and names do not differ by case there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace storetest {

inline void SetEnv(const std::string& name, const char* value) {
#ifdef _WIN32
  // Also sets the system's own copy, which the platform layer reads.
  _putenv_s(name.c_str(), value ? value : "");
#else
  value ? ::setenv(name.c_str(), value, 1) : ::unsetenv(name.c_str());
#endif
}

inline void SetEnv(const std::string& name, const std::string& value) { SetEnv(name, value.c_str()); }

// Sets a variable for the life of the object and then puts back what was
// there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    SetEnv(name_, value);
  }
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ~ScopedEnv() { SetEnv(name_, saved_ ? saved_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace storetest
