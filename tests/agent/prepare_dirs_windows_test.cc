// The rights prepareDirs gives the configuration directory, the service
// dir and what lies below it, read as the descriptors the system is handed:
// Wine takes access lists on folders but keeps none, so each list is
// recorded here in the system's descriptor language on its way through.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/path.h"
#include "config/config.h"
#include "platform/security_windows.h"
#include "agent/prepare_dirs.h"
#include "storetest/temp_dir.h"

namespace agent {
namespace {

using platform::AccessList;

class recordingSecurity : public platform::Security {
 public:
  base::Result<std::string> WellKnownSid(platform::WellKnownAccount a) override { return real_.WellKnownSid(a); }
  base::Result<std::string> TokenUser() override { return real_.TokenUser(); }
  base::Result<std::string> OwnerOf(const std::string& path) override { return real_.OwnerOf(path); }
  base::Result<AccessList> BuildAccessList(const std::vector<platform::AccessEntry>& e) override {
    return real_.BuildAccessList(e);
  }
  base::Outcome SetAccessList(const std::string& path, const AccessList& list, bool isProtected) override {
    auto me = real_.TokenUser();
    auto text = platform::DescriptorText(me ? *me : platform::kLocalSystemSid, list, isProtected);
    descriptors[path] = text ? *text : text.error().Message();
    return real_.SetAccessList(path, list, isProtected);
  }
  base::Outcome SetOwner(const std::string& path, const std::string& owner) override {
    owners[path] = owner;
    return real_.SetOwner(path, owner);
  }

  std::map<std::string, std::string> descriptors, owners;

 private:
  platform::Security& real_ = platform::SystemSecurity();
};

TEST(PrepareDirsWindows, DescriptorsOfBothFoldersAndWhatLiesBelow) {
  storetest::TempDir root;
  const std::string dir = base::filepath::Join(root.path(), "config");
  const std::string service = config::ServiceDir(dir);
  const std::string logs = base::filepath::Join(service, "logs");
  const std::string journal = base::filepath::Join(service, "journal.json");
  std::filesystem::create_directories(logs);
  std::ofstream(journal) << "[]";

  recordingSecurity sec;
  std::ostringstream err;
  prepareDirs(dir, err, sec);
  EXPECT_EQ(err.str(), "");

  std::string me = *sec.TokenUser();
  // The running account's own entry comes last, unless it is LocalSystem.
  std::string mine = me == platform::kLocalSystemSid ? "" : "(A;OICI;FA;;;" + me + ")";
  std::string o = "O:" + (me == platform::kLocalSystemSid ? std::string("SY") : me);
  EXPECT_EQ(sec.descriptors[dir],
            o + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200ab;;;BU)(A;OIIO;0x1301bf;;;BU)" + mine);
  EXPECT_EQ(sec.descriptors[service], o + "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)" + mine);
  for (const std::string& below : {logs, journal}) {
    EXPECT_EQ(sec.descriptors[below], o + "D:(A;;FA;;;" + me + ")") << below;
    EXPECT_EQ(sec.owners[below], me) << below;
  }
  EXPECT_EQ(sec.owners[dir], me);
  EXPECT_EQ(sec.owners[service], me);
}

}  // namespace
}  // namespace agent
