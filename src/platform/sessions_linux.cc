/*
 * Finds logind's graphical sessions, lists running processes with the session each belongs to, and
 * starts a program as a session's user. List and StartInSession read session properties through
 * loginctl. Processes walks /proc and maps each process to a session by its cgroup path.
 * StartInSession needs root: it looks up the session's user, collects that user's groups and
 * environment, and hands everything to spawnAs. spawnAs double-forks so the program is detached
 * and reports back only a failed step.
 */
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/filesystem.h"
#include "platform/sessions.h"
#include "platform/tool_runner.h"

namespace platform {

// One static sentinel, so every call returns the same object.
const base::Error& ErrPrivilegeNotHeld() {
  static const base::Error kNotHeld = base::Error::Sentinel("a required privilege is not held by the client");
  return kNotHeld;
}

namespace {

// Accepts only a whole, non-empty run of decimal digits that fits in 32 bits. "42" gives 42, while
// "c1", "42x", "", "-1" and "4294967296" give nothing.
std::optional<uint32_t> parseId(std::string_view s) {
  uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// --no-pager is appended to every call. Stderr is kept apart so that on failure its trimmed text
// is added as "loginctl: <error>: <stderr>". The bare error is only wrapped when stderr is empty.
base::Result<std::string> loginctl(std::vector<std::string> args) {
  args.push_back("--no-pager");
  ToolCommand cmd{"loginctl", std::move(args)};
  cmd.stderr_mode = Stderr::kSeparate;
  cmd.timeout = std::chrono::seconds(20);
  ToolOutput out;
  if (auto st = RunTool(cmd, &out); !st) {
    std::string detail(base::TrimSpace(out.err));
    if (detail.empty()) return base::Fail(base::Wrap(st.error(), "loginctl"));
    return base::Fail(base::WrapAs(st.error(), "loginctl: " + st.error().Message() + ": " + detail));
  }
  return out.out;
}

// The KEY=VALUE lines of `loginctl show-session`.
std::map<std::string, std::string> properties(const std::string& text) {
  std::map<std::string, std::string> props;
  size_t pos = 0;
  // Lines are split on '\n', and a line without '=' is skipped. The value is everything after the
  // first '=', so "Display=:0" maps Display to ":0". emplace keeps the first value when a key
  // repeats.
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    if (size_t eq = line.find('='); eq != std::string_view::npos)
      props.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    pos = end + 1;
  }
  return props;
}

// Asks only for the five properties callers read. A property loginctl does not print is absent
// from the map, and callers reading it with operator[] get an empty string.
base::Result<std::map<std::string, std::string>> sessionProperties(uint32_t id) {
  auto text = loginctl({"show-session", std::to_string(id), "-p", "Type", "-p", "State", "-p", "Class", "-p", "User",
                        "-p", "Display"});
  if (!text) return base::Fail(text.error());
  return properties(*text);
}

// A session counts only when its Class is "user" and its Type is x11, wayland or mir. A missing
// Type or Class, or a text-console session, is not graphical.
bool graphical(const std::map<std::string, std::string>& p) {
  auto type = p.find("Type");
  auto cls = p.find("Class");
  if (type == p.end() || cls == p.end() || cls->second != "user") return false;
  return type->second == "x11" || type->second == "wayland" || type->second == "mir";
}

// An unreadable file, such as one of a process that has already exited, reads as empty.
std::string readSmall(const std::string& path) {
  auto data = RealFileSystem().ReadFile(path);
  return data ? *data : std::string();
}

// logind puts each session's processes in the cgroup ".../session-N.scope".
std::optional<uint32_t> sessionOfProcess(const std::string& pid) {
  std::string cgroup = readSmall("/proc/" + pid + "/cgroup");
  // For a cgroup line ending in "/user-1000.slice/session-3.scope", the digits between "/session-"
  // and ".scope" give 3. A process outside any session scope gives nothing.
  size_t at = cgroup.find("/session-");
  if (at == std::string::npos) return std::nullopt;
  at += std::strlen("/session-");
  size_t end = cgroup.find(".scope", at);
  if (end == std::string::npos) return std::nullopt;
  return parseId(std::string_view(cgroup).substr(at, end - at));
}

std::string processName(const std::string& pid) {
  char buf[4096];
  std::string link = "/proc/" + pid + "/exe";
  // readlink does not terminate the buffer, so exactly n bytes are copied. A link to an executable
  // deleted since start carries the " (deleted)" suffix, which is cut off. When the link cannot be
  // read, the first NUL-separated argument of cmdline is used instead.
  ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf) - 1);
  std::string path;
  if (n > 0) {
    path.assign(buf, n);
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  } else {
    std::string cmdline = readSmall("/proc/" + pid + "/cmdline");
    path = cmdline.substr(0, cmdline.find('\0'));
  }
  // Only the part after the last slash is kept, so "/usr/bin/bash" gives "bash".
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class linuxSessions : public Sessions {
 public:
  base::Result<std::map<uint32_t, uint32_t>> List() override {
    auto text = loginctl({"list-sessions", "--no-legend"});
    if (!text) return base::Fail(text.error());
    std::map<uint32_t, uint32_t> sessions;
    size_t pos = 0;
    while (pos < text->size()) {
      size_t end = text->find('\n', pos);
      if (end == std::string::npos) end = text->size();
      std::string_view line = base::TrimSpace(std::string_view(*text).substr(pos, end - pos));
      pos = end + 1;
      std::optional<uint32_t> id = parseId(line.substr(0, line.find(' ')));
      if (!id) continue;  // greeter and background sessions have names such as "c1"
      auto props = sessionProperties(*id);
      // A session that ended between the two loginctl calls, or whose properties cannot be read,
      // is skipped rather than failing the whole list.
      if (!props || !graphical(*props)) continue;
      const std::string& state = (*props)["State"];
      // "active" is the foreground session of its seat and "online" is signed in but not in front.
      // Any other state, such as "closing", leaves the session out.
      if (state == "active")
        sessions[*id] = kSessionActive;
      else if (state == "online")
        sessions[*id] = kSessionDisconnected;
    }
    return sessions;
  }

  base::Result<std::vector<ProcessEntry>> Processes() override {
    // Each numeric entry of /proc is a process; entries such as "self" fail parseId and are passed
    // over.
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return base::Fail(base::SysFail("open", "/proc", errno));
    std::vector<ProcessEntry> procs;
    while (dirent* e = ::readdir(d)) {
      if (!parseId(e->d_name)) continue;
      std::string pid = e->d_name;
      std::string name = processName(pid);
      if (name.empty()) continue;  // gone, or a kernel thread
      procs.push_back({name, sessionOfProcess(pid)});
    }
    ::closedir(d);
    return procs;
  }

  base::Outcome StartInSession(uint32_t session, const std::string& program, const std::vector<std::string>& args,
                              const std::string& workDir) override {
    // Only root can take another user's ids, so any other caller fails at once with the privilege
    // sentinel.
    if (::geteuid() != 0) return base::Fail(ErrPrivilegeNotHeld());
    auto props = sessionProperties(session);
    if (!props) return base::Fail(props.error());
    // The User property is the numeric uid; a session whose user cannot be parsed fails here.
    auto uid = parseId((*props)["User"]);
    if (!uid) return base::Fail("session " + std::to_string(session) + " has no user");

    passwd pw{}, *found = nullptr;
    std::vector<char> pwbuf(16384);
    // An unknown uid leaves found null and fails the start, as does any nonzero error code from
    // getpwuid_r.
    if (int rc = ::getpwuid_r(*uid, &pw, pwbuf.data(), pwbuf.size(), &found); rc != 0 || found == nullptr)
      return base::Fail("user " + std::to_string(*uid) + " of session " + std::to_string(session) + " is unknown");
    std::vector<gid_t> groups(64);
    int ngroups = static_cast<int>(groups.size());
    // With more than 64 groups, getgrouplist returns -1 and writes the needed count into ngroups,
    // so the list is resized and fetched again. If that second call still fails, the user gets no
    // supplementary groups at all.
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &ngroups) < 0) {
      groups.resize(ngroups);
      if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &ngroups) < 0) ngroups = 0;
    }
    groups.resize(ngroups);

    // The user's own environment, nothing of the service's.
    std::string runtime = "/run/user/" + std::to_string(*uid);
    // The runtime directory and session bus follow the per-user layout under /run/user. For
    // example, uid 1000 gives XDG_RUNTIME_DIR=/run/user/1000 and
    // DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus. A null or empty shell falls back to
    // /bin/sh.
    std::vector<std::string> env = {
        std::string("HOME=") + pw.pw_dir,
        std::string("USER=") + pw.pw_name,
        std::string("LOGNAME=") + pw.pw_name,
        std::string("SHELL=") + (pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh"),
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "XDG_RUNTIME_DIR=" + runtime,
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
        "XDG_SESSION_ID=" + std::to_string(session),
        "XDG_SESSION_TYPE=" + (*props)["Type"],
    };
    // DISPLAY is set only when logind names one. WAYLAND_DISPLAY is the fixed name wayland-0
    // rather than a value read from the session.
    if (!(*props)["Display"].empty()) env.push_back("DISPLAY=" + (*props)["Display"]);
    if ((*props)["Type"] == "wayland") env.push_back("WAYLAND_DISPLAY=wayland-0");
    return spawnAs(*uid, pw.pw_gid, groups, program, args, workDir, env);
  }

 private:
  // Forks twice so the program is not our child (nobody here waits for
  // it); the grandchild reports a failed exec through a pipe that closes on
  // success. Everything is built before the fork: the children only make
  // system calls.
  static base::Outcome spawnAs(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::string& program,
                              const std::vector<std::string>& args, const std::string& workDir,
                              const std::vector<std::string>& env) {
    // argv[0] is the program path, followed by args, and both arrays end with a null pointer as
    // execve requires. The pointers refer to strings that live in this frame until waitpid
    // returns.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    int report[2];
    // O_CLOEXEC closes the writing end in the grandchild when execve succeeds, so the parent reads
    // end of file. Only a failed step writes an errno value.
    if (::pipe2(report, O_CLOEXEC) != 0) return base::Fail(base::SysFail("pipe", "", errno));
    pid_t child = ::fork();
    if (child < 0) {
      int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return base::Fail(base::SysFail("fork/exec", program, e));
    }
    if (child == 0) {
      ::setsid();
      pid_t grandchild = ::fork();
      int fail = grandchild < 0 ? errno : 0;
      // The intermediate child exits at once, so the grandchild is reparented and nothing here
      // waits for it. If the second fork fails, the intermediate child reports that errno through
      // the pipe itself.
      if (grandchild > 0) ::_exit(0);
      // Groups are set first and the uid last: once setuid drops root, the process can no longer
      // change its groups or gid.
      if (fail == 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        fail = errno;
      if (fail == 0 && ::chdir(workDir.c_str()) != 0) fail = errno;
      if (fail == 0) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          ::dup2(null, 0);
          ::dup2(null, 1);
          ::dup2(null, 2);
        }
        // No descriptor of the service's reaches the window program.
        for (int fd = 3; fd < 1024; ++fd)
          if (fd != report[1]) ::close(fd);
        // Blocked signals survive execve, so the mask inherited from the service is cleared.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);  // ignored in the service, kept so across exec
        ::execve(program.c_str(), argv.data(), envp.data());
        // execve returns only on failure, and its errno is what the parent reports.
        fail = errno;
      }
      (void)!::write(report[1], &fail, sizeof(fail));
      ::_exit(127);
    }
    ::close(report[1]);
    // This reaps the intermediate child, which exits right after the second fork, so it does not
    // wait for the program itself.
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int fail = 0;
    ssize_t n;
    do {
      // The read blocks until every writing end is closed; the grandchild's end closes on exec or
      // exit.
      n = ::read(report[0], &fail, sizeof(fail));
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // A full errno value means failure; for example, a missing program gives ENOENT, reported as a
    // fork/exec error naming it. End of file or a short read counts as success.
    if (n == sizeof(fail) && fail != 0) return base::Fail(base::SysFail("fork/exec", program, fail));
    return {};
  }
};

}  // namespace

// Created once and never deleted, so it stays usable for the life of the process.
Sessions& SystemSessions() {
  static linuxSessions* sessions = new linuxSessions;
  return *sessions;
}

bool ServiceReopensWindows() { return false; }

}  // namespace platform
