/*
 * Loads the WebView2 loader DLL from a path, looks up its environment-making and version entry
 * points, and asks which runtime is installed. LoadEngine points it at WebView2Loader.dll beside
 * the running program. The result carries the create function for Host and the runtime's version.
 */
#include "platform/webview_loader_windows.h"

#include <windows.h>

#include "base/path.h"
#include "platform/host.h"
#include "platform/win32_windows.h"

namespace platform::webview {
namespace {

using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, LPWSTR* version);

}  // namespace

base::Result<Engine> LoadEngineFrom(const std::string& loaderPath) {
  // Once loaded the loader stays for the process's life: the web view
  // calls into it until the end.
  HMODULE dll = LoadLibraryExW(Widen(loaderPath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) return base::Fail("no WebView2 loader at " + loaderPath + " (" + Win32ErrorText(GetLastError()) + ")");
  auto create = reinterpret_cast<CreateEnvironment>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  auto available = reinterpret_cast<AvailableVersion>(
      reinterpret_cast<void*>(GetProcAddress(dll, "GetAvailableCoreWebView2BrowserVersionString")));
  // Both exports are required; a DLL lacking either is refused.
  if (!create || !available) return base::Fail(loaderPath + " is not a WebView2 loader");
  LPWSTR version = nullptr;
  HRESULT hr = available(nullptr, &version);
  std::string v = version ? Narrow(version) : "";
  if (version) CoTaskMemFree(version);
  // An empty version counts as no runtime even when the call succeeded.
  if (FAILED(hr) || v.empty())
    return base::Fail("no WebView2 runtime is installed" + (FAILED(hr) ? " (" + HresultText(hr) + ")" : std::string()));
  return Engine{create, v};
}

base::Result<Engine> LoadEngine() {
  auto self = ExecutablePath();
  if (!self) return base::Fail(self.error());
  return LoadEngineFrom(base::filepath::Join(base::filepath::Dir(*self), "WebView2Loader.dll"));
}

}  // namespace platform::webview
