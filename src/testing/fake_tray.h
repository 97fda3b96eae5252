// A notification-area icon for tests: records the image, every tooltip in
// order and the menu; Click and Choose play the user. Run marks the icon
// ready, calls onReady and waits for Quit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tray.h"

namespace platform {

class FakeTray : public Tray {
 public:
  struct Entry {
    std::string label, tooltip;  // both empty for a separator
    std::function<void()> action;
  };

  // When Quit came first, this returns at once and leaves ready_ false. Otherwise it marks the
  // icon ready and blocks until Quit.
  void Run(std::function<void()> onReady) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (ended_) return;
      ready_ = true;
      cv_.notify_all();
    }
    // onReady runs outside the lock, so it may call SetIcon, AddMenuItem or Quit without
    // deadlocking on the non-recursive mu_.
    if (onReady) onReady();
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return ended_; });
  }
  void SetIcon(std::string_view image) override {
    std::lock_guard<std::mutex> lock(mu_);
    icon_ = std::string(image);
  }
  void SetTooltip(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    tooltips_.push_back(text);
  }
  void OnLeftClick(std::function<void()> action) override {
    std::lock_guard<std::mutex> lock(mu_);
    click_ = std::move(action);
  }
  void AddMenuItem(const std::string& label, const std::string& tooltip, std::function<void()> action) override {
    std::lock_guard<std::mutex> lock(mu_);
    menu_.push_back({label, tooltip, std::move(action)});
    cv_.notify_all();
  }
  void AddSeparator() override {
    std::lock_guard<std::mutex> lock(mu_);
    // A separator is a default Entry with an empty label and tooltip and no action.
    menu_.push_back({});
    cv_.notify_all();
  }
  void Quit() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Each call is counted, and ended_ stays true, so a later Run returns at once.
    quits_++;
    ended_ = true;
    cv_.notify_all();
  }

  // Test controls.
  void AwaitMenu(size_t entries) {
    std::unique_lock<std::mutex> lock(mu_);
    // Waits at most ten seconds and also wakes on Quit. It reports nothing, so the test must check
    // Menu itself.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return menu_.size() >= entries || ended_; });
  }
  void Click() {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The action is copied under the lock and run outside it, so it may call back into the tray.
      f = click_;
    }
    if (f) f();
  }
  // Runs the action of the menu entry with that label.
  void Choose(const std::string& label) {
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The loop does not stop at a match, so with duplicate labels the last entry's action runs.
      // A label with no match, or a separator's, runs nothing.
      for (const auto& e : menu_)
        if (e.label == label) f = e.action;
    }
    if (f) f();
  }
  std::vector<std::string> Tooltips() {
    std::lock_guard<std::mutex> lock(mu_);
    return tooltips_;
  }
  std::vector<Entry> Menu() {
    std::lock_guard<std::mutex> lock(mu_);
    return menu_;
  }
  std::string Icon() {
    std::lock_guard<std::mutex> lock(mu_);
    return icon_;
  }
  int Quits() {
    std::lock_guard<std::mutex> lock(mu_);
    return quits_;
  }
  bool Ready() {
    std::lock_guard<std::mutex> lock(mu_);
    return ready_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false, ended_ = false;
  int quits_ = 0;
  std::string icon_;
  std::vector<std::string> tooltips_;
  std::function<void()> click_;
  std::vector<Entry> menu_;
};

}  // namespace platform
