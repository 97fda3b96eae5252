// Security descriptors on Windows. An access list is built from its entries
// alone, in their order, each an allow entry for one security identifier;
// it is set on the path by name, so that the system recomputes what the
// objects below inherit.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "platform/security.h"
#include "platform/security_windows.h"
#include "platform/handles_windows.h"

namespace platform {
namespace {

// A security identifier in the system's binary form.
class sid {
 public:
  // The system-allocated SID is copied into bytes_ before LocalFree, so the result owns its bytes.
  // Text the system cannot parse fails with the account named.
  static base::Result<sid> Parse(const std::string& text) {
    PSID p = nullptr;
    if (!ConvertStringSidToSidW(Widen(text).c_str(), &p))
      return base::Fail(win::LastFail("account " + text));
    sid s;
    s.bytes_.assign(static_cast<BYTE*>(p), static_cast<BYTE*>(p) + GetLengthSid(p));
    LocalFree(p);
    return s;
  }
  // The Win32 calls take a non-const PSID, hence the cast. The pointer is valid only while this
  // object lives.
  PSID get() const { return const_cast<BYTE*>(bytes_.data()); }

 private:
  std::vector<BYTE> bytes_;
};

// The text is copied out before the system's buffer is freed.
base::Result<std::string> sidText(PSID p) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(p, &text)) return base::Fail(win::LastFail("ConvertSidToStringSid"));
  std::string out = Narrow(text);
  LocalFree(text);
  return out;
}

// An access list in the system's form, with room for every entry.
base::Result<std::vector<BYTE>> buildAcl(const std::vector<AccessEntry>& entries) {
  // SIDs are parsed first so the list can be sized. Each entry's SID overlaps the ACE's last DWORD
  // (SidStart), hence the subtraction. sids[i] matches entries[i], which the second loop relies
  // on.
  std::vector<sid> sids;
  DWORD size = sizeof(ACL);
  for (const AccessEntry& e : entries) {
    auto s = sid::Parse(e.trustee);
    if (!s) return base::Fail(s.error());
    size += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(s->get());
    sids.push_back(std::move(*s));
  }
  // ACL sizes are rounded up to a multiple of 4. For one LocalSystem entry: 8 + (12 - 4) + 12 = 28
  // bytes.
  size = (size + 3) & ~DWORD{3};
  std::vector<BYTE> acl(size);
  if (!InitializeAcl(reinterpret_cast<PACL>(acl.data()), size, ACL_REVISION))
    return base::Fail(win::LastFail("InitializeAcl"));
  // Entries become allow entries in their given order. With no entries the list stays empty, and
  // an empty list grants nobody access.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!AddAccessAllowedAceEx(reinterpret_cast<PACL>(acl.data()), ACL_REVISION, entries[i].inheritance,
                               entries[i].mask, sids[i].get()))
      return base::Fail(win::LastFail("AddAccessAllowedAceEx"));
  }
  return acl;
}

// The path itself, not what a link points to, opened to read its owner.
OwnedHandle openForReading(const std::string& path) {
  // READ_CONTROL is enough to read the owner. Backup semantics let folders open, and the
  // reparse-point flag stops at a link instead of following it.
  return OwnedHandle(CreateFileW(Widen(path).c_str(), READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

class windowsSecurity : public Security {
 public:
  base::Result<std::string> WellKnownSid(WellKnownAccount account) override {
    // Any account other than the two named here maps to LocalSystem.
    WELL_KNOWN_SID_TYPE type = WinLocalSystemSid;
    if (account == WellKnownAccount::kAdministrators) type = WinBuiltinAdministratorsSid;
    if (account == WellKnownAccount::kUsers) type = WinBuiltinUsersSid;
    // SECURITY_MAX_SID_SIZE fits any SID, so one call needs no retry.
    BYTE buf[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buf;
    if (!CreateWellKnownSid(type, nullptr, buf, &size)) return base::Fail(win::LastFail("CreateWellKnownSid"));
    return sidText(buf);
  }

  base::Result<std::string> TokenUser() override {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return base::Fail(win::LastFail("OpenProcessToken"));
    OwnedHandle token(raw);
    DWORD size = 0;
    // This call only asks for the size and is expected to fail. A size still 0 afterwards means a
    // real failure.
    GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
    if (size == 0) return base::Fail(win::LastFail("GetTokenInformation"));
    std::vector<BYTE> buf(size);
    if (!GetTokenInformation(token.get(), ::TokenUser, buf.data(), size, &size))
      return base::Fail(win::LastFail("GetTokenInformation"));
    // The SID points inside buf, so it is turned into text while buf is still alive.
    return sidText(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
  }

  base::Result<std::string> OwnerOf(const std::string& path) override {
    OwnedHandle h = openForReading(path);
    if (!h.valid()) return base::Fail(win::LastFail("open " + path));
    PSID owner = nullptr;
    win::LocalMem<void> sd;
    // owner points into the descriptor handed to sd, so it is converted to text while sd is still
    // in scope.
    DWORD rc = GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                               nullptr, reinterpret_cast<PSECURITY_DESCRIPTOR*>(sd.out()));
    if (rc != ERROR_SUCCESS) return base::Fail(Win32Fail("GetSecurityInfo", path, rc));
    if (owner == nullptr) return base::Fail(path + " has no owner");
    return sidText(owner);
  }

  base::Result<AccessList> BuildAccessList(const std::vector<AccessEntry>& entries) override {
    // The binary list is built only to check that every trustee parses. The result keeps the
    // entries, and SetAccessList builds the binary form again.
    if (auto acl = buildAcl(entries); !acl) return base::Fail(acl.error());
    return AccessList{entries};
  }

  base::Outcome SetAccessList(const std::string& path, const AccessList& list, bool isProtected) override {
    auto acl = buildAcl(list.entries);
    if (!acl) return base::Fail(acl.error());
    // Protected cuts inheritance from the parent folder. Unprotected lets the system merge in the
    // parent's inheritable entries.
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION |
                                (isProtected ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    std::wstring wpath = Widen(path);
    // Setting by name rather than by handle makes the system recompute what the objects below
    // inherit.
    DWORD rc = SetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT, what, nullptr, nullptr,
                                     reinterpret_cast<PACL>(acl->data()), nullptr);
    if (rc != ERROR_SUCCESS) return base::Fail(Win32Fail("SetNamedSecurityInfo", "", rc));
    return {};
  }

  base::Outcome SetOwner(const std::string& path, const std::string& owner) override {
    auto s = sid::Parse(owner);
    if (!s) return base::Fail(s.error());
    std::wstring wpath = Widen(path);
    // Only the owner is written; the group and the access list stay as they are.
    DWORD rc = SetNamedSecurityInfoW(wpath.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, s->get(), nullptr,
                                     nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return base::Fail(Win32Fail("SetNamedSecurityInfo", "", rc));
    return {};
  }
};

}  // namespace

// Builds the same owner and list in memory and renders them as SDDL text without touching any
// file. o and acl must outlive sd because the descriptor only points to them.
base::Result<std::string> DescriptorText(const std::string& owner, const AccessList& list, bool isProtected) {
  auto o = sid::Parse(owner);
  if (!o) return base::Fail(o.error());
  auto acl = buildAcl(list.entries);
  if (!acl) return base::Fail(acl.error());
  SECURITY_DESCRIPTOR sd;
  if (!InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&sd, o->get(), FALSE) ||
      !SetSecurityDescriptorDacl(&sd, TRUE, reinterpret_cast<PACL>(acl->data()), FALSE))
    return base::Fail(win::LastFail("security descriptor"));
  // This is the in-memory form of the protected flag that SetAccessList passes.
  if (isProtected && !SetSecurityDescriptorControl(&sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return base::Fail(win::LastFail("SetSecurityDescriptorControl"));
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&sd, SDDL_REVISION_1,
                                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                            &text, nullptr))
    return base::Fail(win::LastFail("ConvertSecurityDescriptorToStringSecurityDescriptor"));
  std::string out = Narrow(text);
  LocalFree(text);
  return out;
}

Security& SystemSecurity() {
  // Created once and never destroyed, so the returned reference stays valid until the process
  // exits.
  static windowsSecurity* security = new windowsSecurity;
  return *security;
}

std::string ConfigurationReaders() { return "an administrator or a user signed in to this PC"; }

}  // namespace platform
