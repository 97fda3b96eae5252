// The command handlers, one per command word.
#pragma once

#include "cli.h"

namespace ostrel {

base::Status cmdScan(const std::vector<std::string>& args, Env& env);
base::Status cmdWatch(const std::vector<std::string>& args, Env& env);
base::Status cmdRead(const std::vector<std::string>& args, Env& env);
base::Status cmdLogin(const std::vector<std::string>& args, Env& env);
base::Status cmdRun(const std::vector<std::string>& args, Env& env);
base::Status cmdUI(const std::vector<std::string>& args, Env& env);
base::Status cmdDiscover(const std::vector<std::string>& args, Env& env);
base::Status cmdConvert(const std::vector<std::string>& args, Env& env);
base::Status cmdDump(const std::vector<std::string>& args, Env& env);
base::Status cmdFixture(const std::vector<std::string>& args, Env& env);
base::Status cmdReport(const std::vector<std::string>& args, Env& env);
base::Status cmdVersion(const std::vector<std::string>& args, Env& env);
base::Status cmdInstallUpdate(const std::vector<std::string>& args, Env& env);
base::Status cmdReopenWindows(const std::vector<std::string>& args, Env& env);

}  // namespace ostrel
