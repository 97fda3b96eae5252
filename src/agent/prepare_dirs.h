// Making the configuration directory and its service dir real folders and
// setting the rights the service's division of labour rests on: signed-in
// users may create, change and delete files in the configuration directory
// (the control panel writes there), but may only read the service dir,
// where the service keeps its journal, spool, logs, heartbeat and updates.
// Runs on every start, before the log is open, so it also repairs rights
// someone changed. Nothing here fails the start-up: every problem is one
// line on err and the rest goes on.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/security.h"

namespace agent {

// Makes dir and dir/service real folders, moves a journal, spool, log
// folder or heartbeat still lying in dir into the service dir (only one
// that LocalSystem, Administrators or the running account owns), and sets
// the rights. An empty dir does nothing.
void prepareDirs(const std::string& dir, std::ostream& err, platform::Security& security);
void prepareDirs(const std::string& dir, std::ostream& err);

// Makes sure folder exists as a real folder. A link there that is not owned
// by LocalSystem or Administrators is removed first (never what it points
// to). Fails with "PATH is a link and could not be removed: ...", the
// creation's or look's own error, or "PATH is not a directory".
base::Outcome realDir(const std::string& folder, platform::Security& security);

// Sets the access lists of the configuration directory and the service
// dir, the one-entry list of everything below the service dir, and the
// owners.
void setPermissions(const std::string& dir, const std::string& serviceDir, std::ostream& err,
                    platform::Security& security);

// Replaces path's access list by entries alone, protected, then sets the
// owner (even when the list could not be set).
void protect(const std::string& path, const std::string& owner, const std::vector<platform::AccessEntry>& entries,
             std::ostream& err, platform::Security& security);
void setOwner(const std::string& path, const std::string& owner, std::ostream& err, platform::Security& security);

// The running account's security identifier.
base::Result<std::string> runningAs(platform::Security& security);
// True when path itself (not its target) is owned by LocalSystem or
// Administrators; any failure to tell counts as not trusted.
bool ownerTrusted(const std::string& path, platform::Security& security);

}  // namespace agent
