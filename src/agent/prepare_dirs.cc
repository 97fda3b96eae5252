#include "agent/prepare_dirs.h"

#include <fmt/format.h>

#include <functional>
#include <ostream>

#include "base/path.h"
#include "config/config.h"
#include "platform/filesystem.h"

namespace agent {
namespace {

using platform::AccessEntry;

// What the service keeps in its own folder; older versions left these in
// the configuration directory.
const char* const kServiceEntries[] = {"journal.json", "spool", "logs", "status.json"};

void print(std::ostream& err, const std::string& line) { err << line << std::flush; }

bool exists(const std::string& path) { return platform::RealFileSystem().Lstat(path).has_value(); }

// Users may create files in the configuration directory, so an old service
// file there is only taken into the service dir when the service itself (or
// an administrator) left it; anything else would let a user plant the
// service's journal or spool.
base::Outcome movable(const std::string& path, platform::Security& security) {
  if (ownerTrusted(path, security)) return {};
  auto owner = security.OwnerOf(path);
  if (!owner) return base::Fail(owner.error());
  auto me = runningAs(security);
  if (me && *owner == *me) return {};
  return base::Fail(path + " is owned by " + *owner + ", not by this service");
}

// Every entry below folder, parents before their contents; folders that
// cannot be listed are skipped with what lies below them.
void walkBelow(const std::string& folder, const std::function<void(const std::string&)>& visit) {
  auto entries = platform::RealFileSystem().ListDir(folder);
  if (!entries) return;
  for (const platform::DirEntry& e : *entries) {
    std::string path = base::filepath::Join(folder, e.name);
    visit(path);
    if (e.stat.IsDir()) walkBelow(path, visit);
  }
}

// Where a folder that realDir accepted really is: a link that stayed there
// is trusted, and the rights belong on the folder it leads to.
std::string followTrusted(const std::string& folder) {
  auto info = platform::RealFileSystem().Lstat(folder);
  if (!info || !info->IsLink()) return folder;
  auto real = platform::RealFileSystem().ResolvePath(folder);
  return real ? *real : folder;
}

// A folder of dir other than the service dir that holds a journal: where a
// service dir that was renamed inside the configuration directory (the only
// move its users' rights allow) now lies.
std::string movedServiceDir(const std::string& dir, const std::string& serviceDir) {
  auto entries = platform::RealFileSystem().ListDir(dir);
  if (!entries) return "";
  for (const platform::DirEntry& e : *entries) {
    std::string path = base::filepath::Join(dir, e.name);
    if (!e.stat.IsDir() || path == serviceDir) continue;
    if (exists(base::filepath::Join(path, "journal.json"))) return path;
  }
  return "";
}

}  // namespace

void prepareDirs(const std::string& dir, std::ostream& err) { prepareDirs(dir, err, platform::SystemSecurity()); }

void prepareDirs(const std::string& dir, std::ostream& err, platform::Security& security) {
  if (dir.empty()) return;
  std::string serviceDir = config::ServiceDir(dir);
  auto before = platform::RealFileSystem().Lstat(serviceDir);
  for (const std::string& folder : {dir, serviceDir}) {
    if (auto st = realDir(folder, security); !st) {
      print(err, fmt::format("could not create {}: {}\n", folder, st.error().Message()));
      return;
    }
  }
  // A service dir made anew starts with an empty journal and spool: say so
  // where the old one can still be seen, so that its waiting documents are
  // not left behind without a word.
  auto after = platform::RealFileSystem().Lstat(serviceDir);
  if (before && before->IsLink() && !(after && after->IsLink()))
    print(err, fmt::format("removed a link that stood in place of the service folder {} (its owner is not trusted); "
                           "the folder is made anew there\n",
                           serviceDir));
  if (!before || before->IsLink()) {
    if (std::string moved = movedServiceDir(dir, serviceDir); !moved.empty())
      print(err, fmt::format("the service folder {} was made anew while {} holds a journal: it looks moved aside. "
                             "Stop the service and move it back, or the documents waiting in it are not sent\n",
                             serviceDir, moved));
  }
  for (const char* name : kServiceEntries) {
    std::string from = base::filepath::Join(dir, name);
    std::string to = base::filepath::Join(serviceDir, name);
    if (!exists(from) || exists(to)) continue;
    base::Outcome st = movable(from, security);
    if (st) st = platform::RealFileSystem().Rename(from, to);
    if (!st)
      print(err, fmt::format("could not move {} into {}: {}\n", name, serviceDir, st.error().Message()));
  }
  setPermissions(followTrusted(dir), followTrusted(serviceDir), err, security);
}

base::Outcome realDir(const std::string& folder, platform::Security& security) {
  if (auto info = platform::RealFileSystem().Lstat(folder); info && info->IsLink() && !ownerTrusted(folder, security)) {
    if (auto st = platform::RealFileSystem().Remove(folder); !st)
      return base::Fail(base::WrapAs(st.error(), folder + " is a link and could not be removed: " +
                                                     st.error().Message()));
  }
  // A plain file in the folder's place is named as such rather than as a
  // failed creation.
  if (auto info = platform::RealFileSystem().Stat(folder); info && !info->IsDir()) return base::Fail(folder + " is not a directory");
  if (auto st = platform::RealFileSystem().MkdirAll(folder, 0755); !st) return st;
  auto info = platform::RealFileSystem().Stat(folder);
  if (!info) return base::Fail(info.error());
  if (!info->IsDir()) return base::Fail(folder + " is not a directory");
  return {};
}

void setPermissions(const std::string& dir, const std::string& serviceDir, std::ostream& err,
                    platform::Security& security) {
  auto system = security.WellKnownSid(platform::WellKnownAccount::kLocalSystem);
  auto admins = security.WellKnownSid(platform::WellKnownAccount::kAdministrators);
  auto users = security.WellKnownSid(platform::WellKnownAccount::kUsers);
  auto me = runningAs(security);
  std::string failures;
  for (const auto* r : {&system, &admins, &users, &me}) {
    if (r->has_value()) continue;
    if (!failures.empty()) failures += "\n";
    failures += r->error().Message();
  }
  if (!failures.empty()) {
    print(err, fmt::format("permissions: {}\n", failures));
    return;
  }
  const bool meIsSystem = *me == *system;
  using namespace platform;

  std::vector<AccessEntry> dirEntries = {
      {*system, kFullControl, kObjectAndContainerInherit},
      {*admins, kFullControl, kObjectAndContainerInherit},
      {*users, kReadWriteFolder, kThisObjectOnly},
      {*users, kModify, kInheritOnlyFiles},
  };
  if (!meIsSystem) dirEntries.push_back({*me, kFullControl, kObjectAndContainerInherit});
  protect(dir, *me, dirEntries, err, security);

  std::vector<AccessEntry> serviceEntries = {
      {*system, kFullControl, kObjectAndContainerInherit},
      {*admins, kFullControl, kObjectAndContainerInherit},
      {*users, kReadExecute, kObjectAndContainerInherit},
  };
  if (!meIsSystem) serviceEntries.push_back({*me, kFullControl, kObjectAndContainerInherit});
  protect(serviceDir, *me, serviceEntries, err, security);

  auto below = security.BuildAccessList({{*me, kFullControl, kThisObjectOnly}});
  if (!below) {
    print(err, fmt::format("permissions: {}\n", below.error().Message()));
    return;
  }
  walkBelow(serviceDir, [&](const std::string& path) {
    if (auto st = security.SetAccessList(path, *below, false); !st)
      print(err, fmt::format("permissions on {}: {}\n", path, st.error().Message()));
    setOwner(path, *me, err, security);
  });
}

void protect(const std::string& path, const std::string& owner, const std::vector<platform::AccessEntry>& entries,
             std::ostream& err, platform::Security& security) {
  auto list = security.BuildAccessList(entries);
  base::Outcome st = list ? security.SetAccessList(path, *list, true) : base::Outcome(base::Fail(list.error()));
  if (!st) print(err, fmt::format("permissions on {}: {}\n", path, st.error().Message()));
  setOwner(path, owner, err, security);
}

void setOwner(const std::string& path, const std::string& owner, std::ostream& err, platform::Security& security) {
  if (auto st = security.SetOwner(path, owner); !st)
    print(err, fmt::format("owner of {}: {}\n", path, st.error().Message()));
}

base::Result<std::string> runningAs(platform::Security& security) { return security.TokenUser(); }

bool ownerTrusted(const std::string& path, platform::Security& security) {
  auto owner = security.OwnerOf(path);
  return owner && (*owner == platform::kLocalSystemSid || *owner == platform::kAdministratorsSid);
}

}  // namespace agent
