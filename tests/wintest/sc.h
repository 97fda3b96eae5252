// The system's sc.exe as a test drives it: its runs and the fields of its
// reports. Windows only.
#pragma once

#include <string>

#include "wintest/run_command.h"

namespace wintest {

inline Ran RunSc(const std::wstring& args) { return RunCommand(SystemTool(L"sc.exe") + L" " + args); }

// The value after a field of sc's report, such as "4" for
// "STATE : 4  RUNNING"; empty when the report has no such field.
inline std::string ScField(const std::string& report, const std::string& name) {
  size_t at = report.find(name);
  if (at == std::string::npos) return "";
  at = report.find(':', at);
  size_t end = report.find_first_of("\r\n", at);
  std::string v = report.substr(at + 1, end - at - 1);
  size_t b = v.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = v.find(' ', b);
  return v.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

// The service's state number as `sc query` reports it ("1" stopped,
// "4" running), empty when the service is not installed.
inline std::string ScState(const std::wstring& name) { return ScField(RunSc(L"query " + name).out, "STATE"); }

}  // namespace wintest
