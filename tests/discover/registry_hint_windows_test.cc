// The export-folder hint over the output of the system's own registry tool,
// for values the test writes under a key of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include "discover/registry_hint.h"
#include "wintest/run_command.h"

namespace discover {
namespace {

class RegistryHintWindows : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\OstrelRegistryHintTest"); }
  static void putText(const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, text.c_str(),
                              static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
};

// Wine's reg.exe knows no data search ("/f ... /d"), so the query here
// lists the test's key whole, as the tool prints it; the hint then keeps
// the lines that name an EMS path, once.
TEST_F(RegistryHintWindows, ReadsAValueTheTestWrote) {
  putText(L"SOFTWARE\\OstrelRegistryHintTest\\Pathways", L"ExportDir", L"C:\\CCC\\EMS");
  putText(L"SOFTWARE\\OstrelRegistryHintTest\\Pathways", L"Other", L"C:\\CCC\\Data");
  putText(L"SOFTWARE\\OstrelRegistryHintTest\\Share", L"ExportDir", L"\\\\server\\ems");

  auto query = [](const std::vector<std::string>&) -> base::Result<std::string> {
    wintest::Ran r = wintest::RunCommand(wintest::SystemTool(L"reg.exe") + L" query HKLM\\SOFTWARE\\OstrelRegistryHintTest /s");
    if (!r.started || r.code != 0) return base::Fail("reg.exe failed");
    return r.out;
  };
  auto hints = registryHintWith(query);
  EXPECT_EQ(hints, (std::vector<std::string>{"ExportDir    REG_SZ    C:\\CCC\\EMS", "ExportDir    REG_SZ    \\\\server\\ems"}));
}

}  // namespace
}  // namespace discover
