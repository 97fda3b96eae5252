// What happens when the X display goes away under the window: Xlib ends the
// process at once, without a word. The watcher gets to say so first (the
// process still ends, with status 1). Kept apart from the window's code,
// since Xlib's header defines names (Status, None) that ours use.
#pragma once

#include <functional>

namespace platform {

// Replaces the watcher; none (or a display that is not X) only ends the
// process. REQUIRES: GTK is initialised; called on GTK's thread.
void WatchDisplayLoss(std::function<void()> onLost);

}  // namespace platform
