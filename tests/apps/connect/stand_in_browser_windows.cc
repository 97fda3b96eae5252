// A stand-in for a Chromium-family browser in the Windows tests of the
// window program and the ui command: a test installs it as chrome.exe where
// the programs look for Chrome.
//
// Every start appends its arguments to the file that OSTREL_STAND_IN_RECORD
// names, one start a line, the arguments apart by tabs. With
// OSTREL_STAND_IN_WINDOW set it then reads the page of its --app address
// and shows a window titled with the page's <title>, of the --window-size
// given, as the browser's application window would be, until it is closed.
#include <httplib.h>  // ahead of <windows.h>, which would bring the old winsock

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& s) {
  std::wstring out(MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), static_cast<int>(out.size()));
  return out;
}

std::string option(const std::vector<std::string>& args, const std::string& name) {
  for (const auto& a : args)
    if (a.rfind(name, 0) == 0) return a.substr(name.size());
  return "";
}

// The page's title, or why there is none.
std::string pageTitle(const std::string& address) {
  size_t slash = address.find('/', address.find("//") + 2);
  if (address.find("//") == std::string::npos || slash == std::string::npos) return "no address: " + address;
  httplib::Client c(address.substr(0, slash));
  auto r = c.Get(address.substr(slash).c_str());
  if (!r) return "the page did not load";
  size_t from = r->body.find("<title>"), to = r->body.find("</title>");
  if (r->status != 200 || from == std::string::npos || to == std::string::npos) return "the page has no title";
  return r->body.substr(from + 7, to - from - 7);
}

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(w, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (const char* record = std::getenv("OSTREL_STAND_IN_RECORD")) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : "\t") + a;
    FILE* f = std::fopen(record, "ab");
    if (!f) return 90;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
  if (!std::getenv("OSTREL_STAND_IN_WINDOW")) return 0;

  int width = 800, height = 600;
  std::sscanf(option(args, "--window-size=").c_str(), "%d,%d", &width, &height);
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OstrelStandInBrowser";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, wide(pageTitle(option(args, "--app="))).c_str(),
                           WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT, width, height, nullptr,
                           nullptr, wc.hInstance, nullptr);
  if (!w) return 91;
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}
