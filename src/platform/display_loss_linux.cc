#include "platform/display_loss_linux.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <unistd.h>

#include <mutex>

namespace platform {

namespace {

std::mutex mu;
std::function<void()>* watcher = nullptr;

std::once_flag lost;

// Xlib's handler must not return, which would end the process without
// the program having its say. Every thread that uses a connection to the
// display finds it broken, each calling this handler: the program has its
// say once, and no other thread ends the process while it is still doing
// so (call_once holds the others until it has returned).
int xioLost(Display*) {
  std::call_once(lost, [] {
    std::function<void()> fn;
    {
      std::lock_guard<std::mutex> lock(mu);
      if (watcher) fn = *watcher;
    }
    if (fn) fn();
  });
  ::_exit(1);
}

}  // namespace

void WatchDisplayLoss(std::function<void()> onLost) {
  {
    std::lock_guard<std::mutex> lock(mu);
    delete watcher;
    watcher = onLost ? new std::function<void()>(std::move(onLost)) : nullptr;
  }
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(&xioLost);
}

}  // namespace platform
