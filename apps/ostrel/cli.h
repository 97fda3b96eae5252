// The agent program's entry point: the first argument names a command in a
// fixed table; the command's outcome becomes one final line and an exit
// status (0 success, 1 failure, 2 usage or option error).
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"

namespace ostrel {

// The streams a command talks to; tests hand in their own.
struct Env {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

using Handler = base::Outcome (*)(const std::vector<std::string>& args, Env& env);

// Runs the command named by args[0] with the rest; returns the exit status.
int Main(const std::vector<std::string>& args, Env& env);

// The usage text printed for a missing or unknown command.
const std::string& UsageText();

// The final line of a failed command: "ostrel WORD: MESSAGE" and a line
// feed.
std::string FailureLine(const std::string& word, const base::Error& e);

// The error of a command whose work this build does not carry.
base::Error NotAvailable(const std::string& word);

}  // namespace ostrel
