#pragma once
// The part of a backend that passes a window's call on to that window, found by its label. Both
// backends keep their windows here, so a label that names no window fails alike on every target.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/backend.hpp"

namespace quorvane::shell {

// `Window` is a backend's own window: show(), unminimize(), set_focus(), is_fullscreen(),
// set_fullscreen(bool), facts() and toggle_maximize().
template <class Window>
class WindowTable : public Backend {
 public:
  bool has_window(std::string_view label) const override { return find(label) != nullptr; }
  std::expected<void, std::string> show(std::string_view label) override { return with(label, &Window::show); }
  std::expected<void, std::string> unminimize(std::string_view label) override {
    return with(label, &Window::unminimize);
  }
  std::expected<void, std::string> set_focus(std::string_view label) override {
    return with(label, &Window::set_focus);
  }
  std::expected<bool, std::string> is_fullscreen(std::string_view label) override {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    return window->is_fullscreen();
  }
  std::expected<void, std::string> set_fullscreen(std::string_view label, bool fullscreen) override {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    return window->set_fullscreen(fullscreen);
  }
  std::expected<WindowFacts, std::string> window_facts(std::string_view label) override {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    return window->facts();
  }
  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& [label, _] : windows_) labels.push_back(label);
    return labels;
  }
  std::expected<void, std::string> toggle_maximize(std::string_view label) override {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    window->toggle_maximize();
    return {};
  }

 protected:
  static std::string not_found(std::string_view label) { return "Window " + std::string(label) + " not found."; }
  Window* find(std::string_view label) const {
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;

 private:
  std::expected<void, std::string> with(std::string_view label, std::expected<void, std::string> (Window::*call)()) {
    auto* window = find(label);
    if (!window) return std::unexpected(not_found(label));
    return (window->*call)();
  }
};

}  // namespace quorvane::shell
