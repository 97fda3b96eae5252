// The notification-area icon: an image, a one-line tooltip, a left-click
// action and a small menu. Run blocks its task while the icon lives; the
// other calls may come from any task, before or after the icon is ready
// (a tooltip set early is kept and applied when the icon appears; only the
// latest counts).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class Tray {
 public:
  virtual ~Tray() = default;
  // Shows the icon, calls onReady once it is there, then waits until Quit.
  virtual void Run(std::function<void()> onReady) = 0;
  // An ICO or PNG image.
  virtual void SetIcon(std::string_view image) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual void OnLeftClick(std::function<void()> action) = 0;
  virtual void AddMenuItem(const std::string& label, const std::string& tooltip, std::function<void()> action) = 0;
  virtual void AddSeparator() = 0;
  // Removes the icon; Run returns. Later calls do nothing.
  virtual void Quit() = 0;
};

// The icon of the desktop session the desktop shell runs in.
// REQUIRES: used while that shell runs.
std::unique_ptr<Tray> NewTray();

}  // namespace platform
