// Runs the agent program's entry point in process, as a shell would run
// `ostrel ARGS...`, and keeps the exit status and both streams.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli.h"

namespace clitest {

struct Outcome {
  int code;
  std::string out, err;
};

inline Outcome run(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  ostrel::Env env{in, out, err};
  int code = ostrel::Main(args, env);
  return {code, out.str(), err.str()};
}

}  // namespace clitest
