// Security descriptors for tests: records every access list and owner that
// is asked for, in order, and answers owner and account questions from
// tables the test fills. Nothing on disk changes.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/security.h"

namespace platform {

class FakeSecurity : public Security {
 public:
  struct AclCall {
    std::string path;
    std::vector<AccessEntry> entries;
    bool isProtected = false;
  };
  struct OwnerCall {
    std::string path;
    std::string owner;
  };

  std::string tokenUser = kLocalSystemSid;
  std::optional<base::Error> tokenError;
  std::map<WellKnownAccount, base::Error> wellKnownErrors;
  std::optional<base::Error> buildError;
  std::map<std::string, std::string> owners;         // path -> owner; unknown paths fail
  std::map<std::string, base::Error> aclErrors;      // path -> failure of SetAccessList
  std::map<std::string, base::Error> ownerErrors;    // path -> failure of SetOwner
  std::vector<AclCall> acls;
  std::vector<OwnerCall> ownerCalls;

  base::Result<std::string> WellKnownSid(WellKnownAccount account) override {
    if (auto it = wellKnownErrors.find(account); it != wellKnownErrors.end()) return base::Fail(it->second);
    return std::string(WellKnownSidText(account));
  }
  base::Result<std::string> TokenUser() override {
    if (tokenError) return base::Fail(*tokenError);
    return tokenUser;
  }
  base::Result<std::string> OwnerOf(const std::string& path) override {
    auto it = owners.find(path);
    if (it == owners.end()) return base::Fail("no owner recorded for " + path);
    return it->second;
  }
  base::Result<AccessList> BuildAccessList(const std::vector<AccessEntry>& entries) override {
    if (buildError) return base::Fail(*buildError);
    return AccessList{entries};
  }
  base::Outcome SetAccessList(const std::string& path, const AccessList& list, bool isProtected) override {
    acls.push_back({path, list.entries, isProtected});
    if (auto it = aclErrors.find(path); it != aclErrors.end()) return base::Fail(it->second);
    return {};
  }
  base::Outcome SetOwner(const std::string& path, const std::string& owner) override {
    ownerCalls.push_back({path, owner});
    if (auto it = ownerErrors.find(path); it != ownerErrors.end()) return base::Fail(it->second);
    return {};
  }
};

}  // namespace platform
