// Registry reads against values the test writes itself, under a key of its
// own that is removed afterwards.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/registry.h"

namespace platform {
namespace {

// Values are written under this key in both HKLM and HKCU. TearDown deletes it from both, together
// with its WOW6432Node twin.
constexpr wchar_t kKey[] = L"SOFTWARE\\OstrelRegistryTest";

class RegistryWindows : public ::testing::Test {
 protected:
  void TearDown() override {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      RegDeleteTreeW(root, kKey);
    // The 32-bit view's copy is written by its explicit path, so it is removed by that path as
    // well.
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\OstrelRegistryTest");
  }
  static void put(HKEY root, const wchar_t* key, const wchar_t* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(RegSetKeyValueW(root, key, name, type, data, size), ERROR_SUCCESS);
  }
  static void putText(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& text) {
    // REG_SZ size is in bytes and includes the terminating wide null: 7 characters take 16 bytes.
    put(root, key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
};

TEST_F(RegistryWindows, ReadsStringValuesOfBothRootsAndViews) {
  // A null name writes the key's default value, which ReadRegistryString reads back under the
  // empty name.
  putText(HKEY_LOCAL_MACHINE, kKey, nullptr, L"C:\\Program Files\\Browser\\b.exe");
  putText(HKEY_LOCAL_MACHINE, kKey, L"pv", L"120.0.1");
  putText(HKEY_CURRENT_USER, kKey, L"pv", L"\u00e9t\u00e9");
  putText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\OstrelRegistryTest", L"pv", L"32-bit view");
  DWORD number = 7;
  put(HKEY_LOCAL_MACHINE, kKey, L"number", REG_DWORD, &number, sizeof number);

  const std::string key = "SOFTWARE\\OstrelRegistryTest";
  EXPECT_EQ(ReadRegistryString(RegistryRoot::kLocalMachine, key, ""), "C:\\Program Files\\Browser\\b.exe");
  EXPECT_EQ(ReadRegistryString(RegistryRoot::kLocalMachine, key, "pv"), "120.0.1");
  // Each wide é written above must come back as two UTF-8 bytes.
  EXPECT_EQ(ReadRegistryString(RegistryRoot::kCurrentUser, key, "pv"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(ReadRegistryString(RegistryRoot::kLocalMachine, "SOFTWARE\\WOW6432Node\\OstrelRegistryTest", "pv"),
            "32-bit view");
  // A REG_DWORD value is not a string, so it reads as nullopt, the same as a missing value or a
  // missing key.
  EXPECT_EQ(ReadRegistryString(RegistryRoot::kLocalMachine, key, "number"), std::nullopt);
  EXPECT_EQ(ReadRegistryString(RegistryRoot::kLocalMachine, key, "missing"), std::nullopt);
  EXPECT_EQ(ReadRegistryString(RegistryRoot::kCurrentUser, key + "\\Missing", "pv"), std::nullopt);
}

}  // namespace
}  // namespace platform
