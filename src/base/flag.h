// Command options with Go flag semantics: one or two dashes; a value after
// "=" or as the next argument (even one starting with "-"); a bare logical
// option means true and takes a value only after "="; options come before
// positionals, and parsing stops at the first non-option or after "--".
//
//   FlagSet fs("convert");
//   fs.String("out-dir", &outDir, "", "write documents here");
//   if (auto st = fs.Parse(args, err); !st) return st;   // exit code inside
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace base {

// Typed detail of an error that asks the program to end with `code` and
// print nothing more (the message, if any, was already written).
struct ExitRequest {
  int code = 0;
};
Error ExitWith(int code);

class FlagSet {
 public:
  explicit FlagSet(std::string name) : name_(std::move(name)) {}

  void Bool(std::string name, bool* p, bool def, std::string usage);
  void String(std::string name, std::string* p, std::string def, std::string usage);
  void Int(std::string name, int64_t* p, int64_t def, std::string usage);
  void Int(std::string name, int* p, int def, std::string usage);
  void Float(std::string name, double* p, double def, std::string usage);
  void Duration(std::string name, base::Duration* p, base::Duration def, std::string usage);

  // Parses args. An unknown option or bad value writes the message and the
  // usage listing to `err` and fails with ExitWith(2); -h or -help writes the
  // listing and fails with ExitWith(0).
  Outcome Parse(const std::vector<std::string>& args, std::ostream& err);

  // Positional arguments left after the options.
  const std::vector<std::string>& Args() const { return args_; }
  // True when the option was set on the command line.
  bool Given(std::string_view name) const;
  // "Usage of NAME:" and one entry per option (type, help, default).
  std::string Usage() const;
  const std::string& Name() const { return name_; }

 private:
  struct Flag {
    std::string usage;
    std::string def;       // default in text form
    std::string typeName;  // "" for logicals
    bool isBool = false;
    bool isString = false;
    std::function<Outcome(std::string_view)> set;
  };
  void add(std::string name, Flag f, std::function<void()> init);
  Outcome fail(std::ostream& err, const std::string& msg) const;

  std::string name_;
  std::map<std::string, Flag, std::less<>> flags_;
  std::map<std::string, bool, std::less<>> given_;
  std::vector<std::string> args_;
};

// Go's strconv.ParseBool: 1 t T TRUE true True 0 f F FALSE false False.
Result<bool> ParseBool(std::string_view s);
// Go's strconv.ParseInt(s, 0, 64): sign, then decimal, 0x, 0o, 0b or a
// leading 0 for octal, with "_" between digits only when a prefix is used.
Result<int64_t> ParseInt(std::string_view s);

}  // namespace base
