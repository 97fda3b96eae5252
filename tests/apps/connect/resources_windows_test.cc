// The resources of both shipped program files, read back the way Windows
// reads them: the icon group "APP" with its PNG images, the version block
// Explorer shows, and the manifest the loader applies.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/build_info.h"

namespace {

struct Program {
  const char* path;
  std::map<std::string, std::string> strings;  // the version block
  const char* identity;                        // the manifest's
  const char* description;
};

// The expected values for the two shipped programs, keyed by the path macros the build supplies.
// Every test of the Resources suite runs once for each entry, and entry 0 is named Connect in the
// instantiation at the end.
const Program kPrograms[] = {
    {OSTREL_CONNECT_EXE,
     {{"CompanyName", "Pemberlin"},
      {"FileDescription", "Halvern Torvik Connect"},
      {"ProductName", "Halvern Torvik Connect"},
      {"InternalName", "halvern-torvik-connect"},
      {"OriginalFilename", "Halvern Torvik Connect.exe"}},
     "Pemberlin.HalvernTorvikConnect",
     "Halvern Torvik Connect"},
    {OSTREL_AGENT_EXE,
     {{"CompanyName", "Pemberlin"},
      {"FileDescription", "Ostrel agent"},
      {"ProductName", "Halvern Torvik Connect"},
      {"InternalName", "ostrel"},
      {"OriginalFilename", "ostrel.exe"}},
     "Pemberlin.Ostrel",
     "Ostrel agent"},
};

// Converts UTF-8 to UTF-16 in two passes. The first call, with no buffer, returns the count of
// wide characters needed, and the second fills a string of exactly that size. An empty input gives
// an empty string.
std::wstring wide(const std::string& s) {
  std::wstring out(MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

// Passing -1 as the length makes the count include the terminating null, so n is one more than the
// characters wanted. The string is sized n - 1, and the second call writes the null into the
// std::string's own terminator slot. A failed count of 0 gives an empty string.
std::string narrow(const wchar_t* s) {
  int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// One resource's bytes, empty when the file has none of that name.
std::string resource(HMODULE m, LPCWSTR name, LPCWSTR type) {
  // Returns empty when FindResourceW finds nothing. Otherwise the bytes are copied out of the
  // loaded module into the returned string.
  HRSRC r = FindResourceW(m, name, type);
  if (!r) return {};
  HGLOBAL g = LoadResource(m, r);
  return {static_cast<const char*>(LockResource(g)), SizeofResource(m, r)};
}

class Resources : public testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    // Loaded as a data file and image resource, so the resource lookups below read the program
    // without running its code or resolving its imports.
    module_ = LoadLibraryExW(wide(GetParam().path).c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetParam().path << ": " << GetLastError();
  }
  // Guarded because the assertion in SetUp can leave module_ null.
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
};

TEST_P(Resources, VersionBlockNamesTheProgram) {
  std::wstring path = wide(GetParam().path);
  // The version block is read through the file path, not module_, with the usual pair of calls:
  // one for the size, then one to fetch the block.
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u) << "no version block";
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  for (const auto& [key, want] : GetParam().strings) {
    // 040904B0 selects the string table for language 0409 and code page 04B0. That is the only
    // table queried, so strings stored under any other language fail here.
    std::wstring query = L"\\StringFileInfo\\040904B0\\" + wide(key);
    wchar_t* value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &len)) << key;
    EXPECT_EQ(narrow(value), want) << key;
  }
}

// The build's version, as four whole numbers ("2026.12.17.3"; missing
// parts are 0).
std::vector<unsigned> buildVersionParts() {
  // For example, "5.4" becomes 5, 4, 0, 0 after the resize. std::stoul throws on a part that is
  // not a number, which fails whichever test called this.
  std::vector<unsigned> parts;
  std::stringstream in{std::string(base::BuildVersion())};
  for (std::string p; std::getline(in, p, '.');) parts.push_back(static_cast<unsigned>(std::stoul(p)));
  parts.resize(4, 0);
  return parts;
}

// What Explorer's Details tab and an IT person's inventory read: the
// build's own version, as text and as numbers.
TEST_P(Resources, VersionBlockCarriesTheBuildsVersion) {
  std::wstring path = wide(GetParam().path);
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0u) << "no version block";
  std::string block(size, '\0');
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
  for (const wchar_t* key : {L"FileVersion", L"ProductVersion"}) {
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    wchar_t* value = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value), &len)) << narrow(key);
    EXPECT_EQ(narrow(value), std::string(base::BuildVersion())) << narrow(key);
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  const std::vector<unsigned> want = buildVersionParts();
  EXPECT_EQ((std::vector<unsigned>{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                                   HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)}),
            want);
  EXPECT_EQ((std::vector<unsigned>{HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
                                   HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS)}),
            want);
}

// Shops run estimating systems on Remote Desktop hosts: both programs say
// they are made for terminal servers.
TEST_P(Resources, MarkedTerminalServerAware) {
  // The terminal-server flag lives in the PE optional header, which is read straight from the
  // file's bytes.
  std::ifstream in(GetParam().path, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
  // Makes sure e_lfanew leaves room for a whole 64-bit NT header inside the file before the cast
  // below reads from it.
  ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.data() + dos->e_lfanew);
  EXPECT_TRUE(nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE);
}

TEST_P(Resources, ManifestHasTheProgramsIdentityAndSettings) {
  // Resource type 24 is RT_MANIFEST, and id 1 is the manifest an executable's loader applies.
  std::string m = resource(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_FALSE(m.empty()) << "no manifest";
  const std::vector<unsigned> v = buildVersionParts();
  // The assembly identity must carry the build's version as four dotted numbers, zero-filled the
  // same way as buildVersionParts.
  const std::string ownVersion = "name=\"" + std::string(GetParam().identity) + "\" version=\"" +
                                 std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                                 std::to_string(v[3]) + "\"";
  // Each fragment is matched as plain text, so attribute order, quoting and spacing in the
  // manifest must match exactly.
  for (std::string want :
       {std::string("name=\"") + GetParam().identity + "\"",
        std::string("<description>") + GetParam().description + "</description>",
        std::string(">permonitorv2,system</dpiAwareness>"), std::string(">true</dpiAware>"),
        std::string("level=\"asInvoker\" uiAccess=\"false\""),
        std::string("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
        std::string("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string(">UTF-8</activeCodePage>"), ownVersion})
    EXPECT_NE(m.find(want), std::string::npos) << "the manifest lacks " << want << "\n" << m;
}

#pragma pack(push, 2)
// One entry of the icon group as stored after its 6-byte header. Packing to 2 makes each entry 14
// bytes, with no padding before bytes or id.
struct groupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST_P(Resources, IconGroupAppHoldsTwoPngImages) {
  std::string group = resource(module_, L"APP", MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
  ASSERT_GE(group.size(), 6u) << "no icon group APP";
  // The group header is three WORDs (reserved, type, count), and the count is the third.
  WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
  ASSERT_EQ(count, 2);
  // Nothing may follow the entries. With two entries the group is exactly 6 + 2 * 14 = 34 bytes.
  ASSERT_EQ(group.size(), 6 + count * sizeof(groupEntry));
  std::map<int, size_t> sizes;  // pixels -> bytes
  for (WORD i = 0; i < count; i++) {
    auto e = reinterpret_cast<const groupEntry*>(group.data() + 6 + i * sizeof(groupEntry));
    std::string image = resource(module_, MAKEINTRESOURCEW(e->id), MAKEINTRESOURCEW(3));  // RT_ICON
    ASSERT_EQ(image.size(), e->bytes);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << "image " << i << " is no PNG";
    EXPECT_EQ(e->bits, 32);
    // A width byte of 0 stands for 256 pixels. Keying by width means two entries of the same size
    // would collapse, which the size check below catches.
    sizes[e->width == 0 ? 256 : e->width] = image.size();
  }
  EXPECT_EQ(sizes.size(), 2u);
  EXPECT_TRUE(sizes.count(256) && sizes.count(32));
  // Windows draws the program's icon from it.
  HICON icon = static_cast<HICON>(LoadImageW(module_, L"APP", IMAGE_ICON, 32, 32, 0));
  EXPECT_NE(icon, nullptr) << GetLastError();
  if (icon) DestroyIcon(icon);
}

// The name generator labels the two instances Connect and Ostrel in place of 0 and 1.
INSTANTIATE_TEST_SUITE_P(BothPrograms, Resources, testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.index == 0 ? "Connect" : "Ostrel"); });

}  // namespace
