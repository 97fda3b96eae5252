// A stand-in for a system tool in the Windows tests of the tool runner and
// the process facility:
//   args A...        prints each argument as [A]
//   streams CODE     "out" to stdout, "err" to stderr, exits with CODE
//   handle VALUE     "inherited" when VALUE is a handle it holds, else "none"
//   stdin            reads its input to the end, prints the byte count
//   hang FILE        starts a copy of itself that sleeps, writes that copy's
//                    process id to FILE, then sleeps itself
//   sleep            sleeps for 30 seconds
//   seen CODE A...   writes its folder and arguments to "seen", exits with CODE
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "args") {
    for (int i = 2; i < argc; i++) std::printf("[%s]", argv[i]);
    return 0;
  }
  if (mode == "streams" && argc > 2) {
    std::fputs("out\n", stdout);
    std::fflush(stdout);
    std::fputs("err\n", stderr);
    return std::atoi(argv[2]);
  }
  if (mode == "handle" && argc > 2) {
    HANDLE h = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 0)));
    DWORD flags = 0;
    std::fputs(GetHandleInformation(h, &flags) ? "inherited" : "none", stdout);
    return 0;
  }
  if (mode == "stdin") {
    size_t n = 0;
    char buf[512];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, stdin)) > 0;) n += got;
    std::printf("%zu", n);
    return 0;
  }
  if (mode == "hang" && argc > 2) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 90;
    FILE* f = std::fopen(argv[2], "w");
    if (!f) return 91;
    std::fprintf(f, "%lu", pi.dwProcessId);
    std::fclose(f);
    Sleep(30000);
    return 0;
  }
  if (mode == "sleep") {
    Sleep(30000);
    return 0;
  }
  if (mode == "seen" && argc > 2) {
    char dir[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, dir);
    FILE* f = std::fopen("seen", "w");
    if (!f) return 92;
    std::fprintf(f, "%s\n", dir);
    for (int i = 3; i < argc; i++) std::fprintf(f, "[%s]", argv[i]);
    std::fclose(f);
    return std::atoi(argv[2]);
  }
  return 2;
}
