// Runs a Windows program for a test and keeps its output and exit code:
// the system's own tools (sc.exe, reg.exe) that a test drives directly; and
// the paths such tools are handed. Windows only.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace wintest {

struct Ran {
  bool started = false;
  DWORD code = 0;
  std::string out;  // standard output and error, as written
};

// commandLine is passed to the system as it stands (quote what needs it).
inline Ran RunCommand(std::wstring commandLine) {
  Ran r;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE rd = nullptr, wr = nullptr;
  if (!CreatePipe(&rd, &wr, &sa, 0)) return r;
  SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = INVALID_HANDLE_VALUE;
  si.hStdOutput = wr;
  si.hStdError = wr;
  PROCESS_INFORMATION pi{};
  r.started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &si, &pi) != 0;
  CloseHandle(wr);
  if (r.started) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(rd, buf, sizeof buf, &n, nullptr) && n > 0) r.out.append(buf, n);
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &r.code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(rd);
  return r;
}

// A program in the system folder ("sc.exe"), by its full path.
inline std::wstring SystemTool(const wchar_t* name) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  return L"\"" + std::wstring(dir, n) + L"\\" + name + L"\"";
}

// The folder of the running test program, with a trailing backslash.
inline std::wstring ProgramDir() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n);
  return p.substr(0, p.find_last_of(L'\\') + 1);
}

// A path as the Windows tools read it: with its drive, never starting with
// a slash that a tool (msiexec) would take for an option.
inline std::string FullPath(const std::string& path) {
  wchar_t full[MAX_PATH];
  std::wstring w = std::filesystem::path(path).wstring();
  DWORD n = GetFullPathNameW(w.c_str(), MAX_PATH, full, nullptr);
  return std::filesystem::path(std::wstring(full, n)).string();
}

}  // namespace wintest
