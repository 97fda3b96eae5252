// The WebView2 loader, found at run time: WebView2Loader.dll beside the
// program (the installer puts it there; the build copies it beside its
// programs). Loading it late keeps the programs starting on a Windows
// without it, and their imports to the DLLs Windows itself has. Windows
// only, and only where the WebView2 SDK was found.
#pragma once

#include <string>

#include "base/error.h"
#include "platform/webview_host_windows.h"

namespace platform::webview {

struct Engine {
  CreateEnvironment create = nullptr;
  std::string version;  // the installed runtime's, "120.0.2210.91"
};

// The loader beside this program and the runtime it finds. Fails with one
// line saying which is missing.
base::Result<Engine> LoadEngine();

// The same from the named loader file.
base::Result<Engine> LoadEngineFrom(const std::string& loaderPath);

}  // namespace platform::webview
