// Running a system tool by name with an argument list: never through a
// shell, the name looked up on PATH, standard input empty, no descriptor of
// ours inherited, output captured. A context or a time-out kills the tool
// and everything it started.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"

namespace platform {

// The typed detail of a tool's failure: its exit code, or -1 when a signal
// ended it.
struct ExitStatus {
  int code = 0;
};

enum class Stderr {
  kDiscard,   // to the null device
  kSeparate,  // captured into ToolOutput::err
  kMerged,    // into ToolOutput::out, interleaved as written
};

struct ToolCommand {
  std::string name;  // looked up on PATH unless it holds a "/"
  std::vector<std::string> args;
  Stderr stderr_mode = Stderr::kDiscard;
  std::optional<base::Context> ctx;  // done: the tool is killed
  base::Duration timeout{0};         // 0: none
  base::Clock* clock = nullptr;      // for the time-out; the real clock when null
  // Called once the tool has started, with its process id, before RunTool
  // waits for it.
  std::function<void(int pid)> onStart;
};

struct ToolOutput {
  std::string out;
  std::string err;
};

// The full path of an executable, as Go's exec.LookPath finds it. Folders
// on PATH that are not absolute are skipped. Fails with
// `exec: "name": executable file not found in $PATH`.
base::Result<std::string> LookPath(const std::string& name);

// Runs the tool to its end. Output is kept in *output even on failure.
// Fails with the lookup error, "exit status N" (detail ExitStatus),
// "signal: killed" and the like, or the context's error when it was
// killed for the context or the time-out.
base::Outcome RunTool(const ToolCommand& cmd, ToolOutput* output);

}  // namespace platform
