// The command handlers, one per command word.
#pragma once

#include "cli.h"

namespace ostrel {

// Each handler takes the arguments after its command word and the Env streams; an Outcome carrying
// no error means success.
base::Outcome cmdScan(const std::vector<std::string>& args, Env& env);
base::Outcome cmdWatch(const std::vector<std::string>& args, Env& env);
base::Outcome cmdRead(const std::vector<std::string>& args, Env& env);
base::Outcome cmdLogin(const std::vector<std::string>& args, Env& env);
base::Outcome cmdRun(const std::vector<std::string>& args, Env& env);
base::Outcome cmdUI(const std::vector<std::string>& args, Env& env);
base::Outcome cmdDiscover(const std::vector<std::string>& args, Env& env);
base::Outcome cmdConvert(const std::vector<std::string>& args, Env& env);
base::Outcome cmdDump(const std::vector<std::string>& args, Env& env);
base::Outcome cmdFixture(const std::vector<std::string>& args, Env& env);
base::Outcome cmdReport(const std::vector<std::string>& args, Env& env);
// cmdVersion ignores its arguments, -h included.
base::Outcome cmdVersion(const std::vector<std::string>& args, Env& env);
base::Outcome cmdInstallUpdate(const std::vector<std::string>& args, Env& env);
// cmdReopenWindows ignores its arguments and returns the outcome of agent::reopenNow.
base::Outcome cmdReopenWindows(const std::vector<std::string>& args, Env& env);

}  // namespace ostrel
