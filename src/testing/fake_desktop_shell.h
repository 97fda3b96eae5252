// A desktop shell for tests: no window, every operation recorded in order
// ("show", "unminimise", "top on", "size 1120x630", "centre", ...). Run calls
// the start-up callback on the caller's thread and then waits for Quit. Two
// shells made with the same Session act as two starts in one user session:
// the later Run wakes the earlier one's onSecondInstance and returns.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_shell.h"

namespace platform {

class FakeDesktopShell : public DesktopShell, public WindowContext {
 public:
  struct Session {
    std::mutex mu;
    FakeDesktopShell* holder = nullptr;
  };

  explicit FakeDesktopShell(std::shared_ptr<Session> session = std::make_shared<Session>())
      : session_(std::move(session)) {}

  base::Outcome Run(const WindowOptions& options) override {
    {
      std::lock_guard<std::mutex> lock(session_->mu);
      if (FakeDesktopShell* first = session_->holder) {
        if (first->options_.onSecondInstance) first->options_.onSecondInstance();
        return {};
      }
      session_->holder = this;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      options_ = options;
      visible_ = !options.startHidden;
      running_ = true;
      cv_.notify_all();
    }
    if (options.onStartup) options.onStartup(*this);
    if (runError_) return base::Fail(*runError_);
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return quit_; });
    running_ = false;
    std::lock_guard<std::mutex> held(session_->mu);
    session_->holder = nullptr;
    return {};
  }

  base::Result<std::vector<Screen>> Screens() override {
    std::lock_guard<std::mutex> lock(mu_);
    if (screensError_) return base::Fail(*screensError_);
    return screens_;
  }
  void SetSize(int w, int h) override { record("size " + std::to_string(w) + "x" + std::to_string(h)); }
  void Centre() override { record("centre"); }
  void Unminimise() override { record("unminimise"); }
  void Show() override {
    record("show");
    std::lock_guard<std::mutex> lock(mu_);
    visible_ = true;
  }
  void Hide() override {
    record("hide");
    std::lock_guard<std::mutex> lock(mu_);
    visible_ = false;
  }
  void SetAlwaysOnTop(bool on) override { record(on ? "top on" : "top off"); }
  void Quit() override {
    record("quit");
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
    cv_.notify_all();
  }

  // Test controls.
  void SetScreens(std::vector<Screen> s) {
    std::lock_guard<std::mutex> lock(mu_);
    screens_ = std::move(s);
  }
  void SetScreensError(std::string e) {
    std::lock_guard<std::mutex> lock(mu_);
    screensError_ = std::move(e);
  }
  // Run fails with e right after the start-up callback.
  void SetRunError(std::string e) { runError_ = std::move(e); }
  void AwaitRunning() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return running_ || quit_; });
  }
  bool Running() {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
  }
  bool Visible() {
    std::lock_guard<std::mutex> lock(mu_);
    return visible_;
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  WindowOptions Options() {
    std::lock_guard<std::mutex> lock(mu_);
    return options_;
  }

 private:
  void record(std::string c) {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(c));
  }

  std::shared_ptr<Session> session_;
  std::mutex mu_;
  std::condition_variable cv_;
  WindowOptions options_;
  std::vector<Screen> screens_;
  std::optional<std::string> screensError_, runError_;
  std::vector<std::string> calls_;
  bool running_ = false, quit_ = false, visible_ = false;
};

}  // namespace platform
