/*
 * Builds a command line that the child's runtime splits back into the given arguments, and starts
 * a program with CreateProcessW so that only the standard handles passed in are inherited by it.
 * QuoteArg and CommandLine feed StartProcess; SystemFolder stands apart.
 */
#include "platform/process_start_windows.h"

#include <memory>

#include "platform/win32_windows.h"

namespace platform {

std::wstring QuoteArg(std::wstring_view arg) {
  // An empty argument must still be quoted, giving "", or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      slashes++;
      continue;
    }
    // Backslashes are literal unless a quotation mark follows them.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');  // before the closing mark
  out += L'"';
  return out;
}

std::wstring CommandLine(const std::string& program, const std::vector<std::string>& args) {
  // The program name is parsed by other rules (up to the next quotation
  // mark, no escapes), and a path cannot hold a quotation mark anyway.
  std::wstring line = L"\"" + Widen(program) + L"\"";
  for (const std::string& a : args) line += L" " + QuoteArg(Widen(a));
  return line;
}

std::expected<Started, unsigned long> StartProcess(const std::string& path, const std::vector<std::string>& args,
                                   const std::string& dir, const StartHandles& handles) {
  std::wstring line = CommandLine(path, args);
  std::wstring wpath = Widen(path), wdir = Widen(dir);
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  HANDLE list[3];
  DWORD count = 0;
  for (HANDLE h : {handles.in, handles.out, handles.err}) {
    bool seen = false;
    // The same handle, often one pipe for both output and error, goes into the list only once.
    for (DWORD i = 0; i < count; i++) seen = seen || list[i] == h;
    if (h && !seen) list[count++] = h;
  }
  // Only the listed handles pass to the child, whatever else of ours is
  // inheritable at the moment.
  std::unique_ptr<char[]> attrs;
  if (count > 0) {
    SIZE_T size = 0;
    // This first call only reports the size that the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs = std::make_unique<char[]>(size);
    si.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.get());
    if (!InitializeProcThreadAttributeList(si.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(si.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list,
                                   count * sizeof(HANDLE), nullptr, nullptr))
      return std::unexpected(GetLastError());
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = handles.in;
    si.StartupInfo.hStdOutput = handles.out;
    si.StartupInfo.hStdError = handles.err;
  }
  PROCESS_INFORMATION pi{};
  DWORD flags = handles.flags | CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  // Inheritance is turned on only when a handle list limits it.
  BOOL ok = CreateProcessW(wpath.c_str(), line.data(), nullptr, nullptr, count > 0, flags, nullptr,
                           wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  // The error is read at once, before the list's cleanup can change it.
  DWORD err = GetLastError();
  if (si.lpAttributeList) DeleteProcThreadAttributeList(si.lpAttributeList);
  if (!ok) return std::unexpected(err);
  return Started{pi.hProcess, pi.hThread, pi.dwProcessId};
}

std::string SystemFolder() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  // A zero result, or one of MAX_PATH or more (the size it would need), falls back to the usual
  // folder.
  return n > 0 && n < MAX_PATH ? Narrow(std::wstring_view(buf, n)) : "C:\\Windows\\System32";
}

}  // namespace platform
