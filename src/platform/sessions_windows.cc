// Sessions of the local terminal server and starting a program as a
// session's user. Wine lists no sessions, so tests use the session table
// double; a start needs the privilege to act as part of the operating
// system, which LocalSystem holds.

#include <windows.h>
#include <tlhelp32.h>
#include <userenv.h>
#include <wtsapi32.h>

#include "platform/sessions.h"
#include "platform/handles_windows.h"
#include "platform/process_start_windows.h"

namespace platform {

// A function-local static built on first use, so each call returns the same object.
const base::Error& ErrPrivilegeNotHeld() {
  static const base::Error kNotHeld = base::Error::Sentinel("a required privilege is not held by the client");
  return kNotHeld;
}

namespace {

// A failure; error 1314 is also recognisable as ErrPrivilegeNotHeld.
base::Error failure(std::string_view op) {
  // Read first, before any other call can overwrite the thread's last error.
  DWORD code = GetLastError();
  base::Error e = Win32Fail(op, "", code);
  if (code == ERROR_PRIVILEGE_NOT_HELD) return base::WrapAs(ErrPrivilegeNotHeld(), e.Message());
  return e;
}

class windowsSessions : public Sessions {
 public:
  base::Result<std::map<uint32_t, uint32_t>> List() override {
    WTS_SESSION_INFOW* info = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count))
      return base::Fail(win::LastFail("WTSEnumerateSessions"));
    std::map<uint32_t, uint32_t> out;
    // Keyed by session id, each value the session's connect state as a plain number.
    for (DWORD i = 0; i < count; ++i) out[info[i].SessionId] = static_cast<uint32_t>(info[i].State);
    WTSFreeMemory(info);
    return out;
  }

  base::Result<std::vector<ProcessEntry>> Processes() override {
    OwnedHandle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return base::Fail(win::LastFail("CreateToolhelp32Snapshot"));
    std::vector<ProcessEntry> out;
    PROCESSENTRY32W e{};
    // dwSize must be set before the first Process32FirstW call.
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap.get(), &e); ok; ok = Process32NextW(snap.get(), &e)) {
      ProcessEntry p;
      p.name = Narrow(e.szExeFile);
      DWORD session = 0;
      // When the session lookup fails, the entry keeps ProcessEntry's own session value.
      if (ProcessIdToSessionId(e.th32ProcessID, &session)) p.session = session;
      out.push_back(std::move(p));
    }
    return out;
  }

  base::Outcome StartInSession(uint32_t session, const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir) override {
    HANDLE raw = nullptr;
    // Through failure, a missing privilege comes back as ErrPrivilegeNotHeld.
    if (!WTSQueryUserToken(session, &raw)) return base::Fail(failure("WTSQueryUserToken"));
    OwnedHandle token(raw);
    void* env = nullptr;
    // FALSE leaves out this process's own variables; the block is Unicode, hence
    // CREATE_UNICODE_ENVIRONMENT below.
    if (!CreateEnvironmentBlock(&env, token.get(), FALSE)) return base::Fail(failure("CreateEnvironmentBlock"));
    std::wstring line = CommandLine(program, args);
    std::wstring dir = Widen(workDir);
    // si.lpDesktop points into this string, which names the session's interactive desktop.
    std::wstring desktop = L"winsta0\\default";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.lpDesktop = desktop.data();
    PROCESS_INFORMATION pi{};
    // CreateProcessAsUserW may change the command line, so it gets a writable buffer; an empty
    // workDir passes null, so the program starts in this process's current folder.
    BOOL ok = CreateProcessAsUserW(token.get(), nullptr, line.data(), nullptr, nullptr, FALSE,
                                   CREATE_UNICODE_ENVIRONMENT, env, dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    // The error is taken before DestroyEnvironmentBlock, which could replace the last error.
    base::Error e = ok ? base::Error("") : failure("CreateProcessAsUser");
    DestroyEnvironmentBlock(env);
    if (!ok) return base::Fail(e);
    // Both handles are closed at once; the program runs on and nothing here waits for it.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
  }
};

}  // namespace

Sessions& SystemSessions() {
  // Made once and never destroyed, so the reference stays good through the end of the program.
  static windowsSessions* sessions = new windowsSessions;
  return *sessions;
}

bool ServiceReopensWindows() { return true; }

}  // namespace platform
