// Moves work to GTK's thread, the one running the main loop: GTK may be
// touched only there. Runs fn at once when called on that thread.
#pragma once

#include <glib.h>

#include <functional>

namespace platform {

inline void RunOnGtkMain(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace platform
