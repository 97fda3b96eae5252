#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <string>

#include "platform/security.h"
#include "platform/security_linux.h"

namespace platform {
namespace {

constexpr char kUnixUserPrefix[] = "S-1-22-1-";

// Windows rights that have a mode bit.
constexpr uint32_t kReadData = 0x1;      // read data, list folder
constexpr uint32_t kWriteData = 0x2;     // write data, create files
constexpr uint32_t kExecute = 0x20;      // execute, traverse
constexpr uint32_t kInheritOnly = 0x8;

std::string userSid(uid_t uid) {
  if (uid == 0) return kLocalSystemSid;
  return kUnixUserPrefix + std::to_string(uid);
}

// The uid a user identifier names; false for groups and unknown accounts.
bool sidUser(const std::string& sid, uid_t* uid) {
  if (sid == kLocalSystemSid) {
    *uid = 0;
    return true;
  }
  std::string_view prefix = kUnixUserPrefix;
  if (sid.compare(0, prefix.size(), prefix) != 0 || sid.size() == prefix.size()) return false;
  unsigned long value = 0;
  const char* first = sid.data() + prefix.size();
  const char* last = sid.data() + sid.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || ptr != last) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

mode_t rwx(uint32_t mask) {
  mode_t bits = 0;
  if (mask & kReadData) bits |= 4;
  if (mask & kWriteData) bits |= 2;
  if (mask & kExecute) bits |= 1;
  return bits;
}

// The path itself, opened without following a link; the descriptor only
// names the object.
class pathHandle {
 public:
  explicit pathHandle(const std::string& path) : fd_(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}
  ~pathHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  // A name for the object that works where a call refuses an O_PATH
  // descriptor; it reaches the very object opened, not a path looked up
  // again.
  std::string procPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

class linuxSecurity : public Security {
 public:
  explicit linuxSecurity(std::optional<gid_t> usersGroup) : usersGroup_(usersGroup) {}

  base::Result<std::string> WellKnownSid(WellKnownAccount account) override {
    return std::string(WellKnownSidText(account));
  }

  base::Result<std::string> TokenUser() override { return userSid(::geteuid()); }

  base::Result<std::string> OwnerOf(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::SysFail("lstat", path, errno));
    return userSid(st.st_uid);
  }

  base::Result<AccessList> BuildAccessList(const std::vector<AccessEntry>& entries) override {
    for (const AccessEntry& e : entries) {
      uid_t uid;
      if (e.trustee != kAdministratorsSid && e.trustee != kUsersSid && !sidUser(e.trustee, &uid))
        return base::Fail("account " + e.trustee + " has no equivalent on this system");
    }
    return AccessList{entries};
  }

  base::Outcome SetAccessList(const std::string& path, const AccessList& list, bool isProtected) override {
    pathHandle h(path);
    if (h.fd() < 0) return base::Fail(base::SysFail("open", path, errno));
    struct stat st;
    if (::fstat(h.fd(), &st) != 0) return base::Fail(base::SysFail("stat", path, errno));
    if (S_ISLNK(st.st_mode)) return {};  // a link has no mode of its own

    mode_t user = 0, admins = 0, users = 0;
    for (const AccessEntry& e : list.entries) {
      if (e.inheritance & kInheritOnly) continue;
      uid_t uid;
      if (e.trustee == kAdministratorsSid)
        admins |= rwx(e.mask);
      else if (e.trustee == kUsersSid)
        users |= rwx(e.mask);
      else if (sidUser(e.trustee, &uid))
        user |= rwx(e.mask);
    }
    // With the product group the group bits are the users' and nobody else
    // gets any; without it they are the administrators' group's, and
    // everyone else may read but never write.
    mode_t group = usersGroup_ ? users : admins;
    mode_t other = usersGroup_ ? 0 : users & ~mode_t{2};
    gid_t gid = usersGroup_ ? *usersGroup_ : 0;
    if (!isProtected) {
      struct stat parent;
      if (::stat(parentOf(path).c_str(), &parent) == 0) {
        group |= (parent.st_mode >> 3) & 7;
        other |= parent.st_mode & 7;
      }
    }
    // Where the object cannot be given to the group, its bits are left off.
    if (group != 0 && st.st_gid != gid) {
      if (::fchownat(h.fd(), "", static_cast<uid_t>(-1), gid, AT_EMPTY_PATH) != 0) group = 0;
    }
    mode_t mode = (user << 6) | (group << 3) | other;
    if (!S_ISDIR(st.st_mode) && !(st.st_mode & S_IXUSR)) mode &= ~mode_t{0111};  // data files stay data
    // What users create in a folder of the product group stays in it.
    if (S_ISDIR(st.st_mode) && usersGroup_ && group != 0) mode |= S_ISGID;

    std::string proc = h.procPath();
    for (const char* name : {"system.posix_acl_access", "system.posix_acl_default"}) {
      if (::removexattr(proc.c_str(), name) != 0 && errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP)
        return base::Fail(base::SysFail("removexattr", path, errno));
    }
    if (::chmod(proc.c_str(), mode) != 0) return base::Fail(base::SysFail("chmod", path, errno));
    return {};
  }

  base::Outcome SetOwner(const std::string& path, const std::string& owner) override {
    uid_t uid;
    if (!sidUser(owner, &uid)) return base::Fail("account " + owner + " cannot own a file on this system");
    pathHandle h(path);
    if (h.fd() < 0) return base::Fail(base::SysFail("open", path, errno));
    struct stat st;
    if (::fstat(h.fd(), &st) != 0) return base::Fail(base::SysFail("stat", path, errno));
    if (st.st_uid == uid) return {};
    if (::fchownat(h.fd(), "", uid, static_cast<gid_t>(-1), AT_EMPTY_PATH) != 0)
      return base::Fail(base::SysFail("chown", path, errno));
    return {};
  }

 private:
  const std::optional<gid_t> usersGroup_;  // the product group, when the system has it
};

}  // namespace

std::unique_ptr<Security> NewLinuxSecurity(std::optional<gid_t> usersGroup) {
  return std::make_unique<linuxSecurity>(usersGroup);
}

Security& SystemSecurity() {
  static linuxSecurity* security = [] {
    std::optional<gid_t> group;
    if (const struct group* g = ::getgrnam(kUsersGroupName)) group = g->gr_gid;
    return new linuxSecurity(group);
  }();
  return *security;
}

std::string ConfigurationReaders() { return std::string("root or a member of the group ") + kUsersGroupName; }

}  // namespace platform
