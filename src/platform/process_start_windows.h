// Starting a program on Windows, shared by the tool runner and the process
// facility: the command line quoted so that the C runtime's parser gives the
// program exactly the arguments given, and a start that hands the child
// only the handles named here, never any other inheritable handle of ours.
// Included only by *_windows.cc files and Windows-only tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/handles_windows.h"

namespace platform {

// One argument quoted by the rules CommandLineToArgvW and the C runtime
// parse with: bare when it has no blank or quotation mark, else in
// quotation marks with backslashes before a quotation mark doubled.
std::wstring QuoteArg(std::wstring_view arg);
// The program's path (always quoted) and its arguments, blank-separated.
std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args);

struct StartHandles {
  // The child's standard streams; all null means it gets none at all.
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  DWORD flags = 0;  // extra creation flags (CREATE_SUSPENDED, DETACHED_PROCESS, ...)
};

struct Started {
  HANDLE process = nullptr;  // the caller closes both
  HANDLE thread = nullptr;
  uint32_t pid = 0;
};

// Starts path with args in dir (empty: ours). Fails with the system's error
// code.
std::expected<Started, unsigned long> StartProcess(const std::string& path, const std::vector<std::string>& args,
                                   const std::string& dir, const StartHandles& handles);

// The system folder (C:\Windows\System32).
std::string SystemFolder();

}  // namespace platform
