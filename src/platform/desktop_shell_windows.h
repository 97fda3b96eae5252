// The Windows desktop shell with the web view engine named, so that a test
// can put a fake WebView2 in place of the installed one. Windows only.
#pragma once

#include <functional>
#include <memory>

#include "platform/desktop_shell.h"
#if OSTREL_WEBVIEW2
#include "platform/webview_loader_windows.h"
#endif

namespace platform {

#if OSTREL_WEBVIEW2
// Finds the engine when a window opens; its failure is the one line that
// says why the page opens in a browser instead.
using EngineLoader = std::function<base::Result<webview::Engine>()>;
std::unique_ptr<DesktopShell> NewWindowsShell(EngineLoader load);
#else
using EngineLoader = std::function<void()>;  // a build without the SDK has none
#endif

}  // namespace platform
