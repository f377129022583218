#pragma once
// Handles that pages hold on open devices, each owned by the document that opened it. When a
// window's document goes (reload, navigation, the page process ending), its handles go with it,
// and the next document that names one of them is told so rather than reaching the device.
// Any thread may call; the owner closes what document_gone hands back.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::devices {

using Handle = std::uint64_t;

std::string no_such_handle_text(Handle handle);
std::string earlier_document_handle_text(Handle handle);

template <class T>
class DocumentHandles {
 public:
  Handle add(std::string_view window, std::shared_ptr<T> item) {
    std::lock_guard lock(mutex_);
    const Handle handle = next_++;
    open_.emplace(handle, Entry{std::string(window), std::move(item)});
    return handle;
  }

  // The item behind `handle` when the calling window's document owns it.
  std::expected<std::shared_ptr<T>, std::string> find(std::string_view window, Handle handle) const {
    std::lock_guard lock(mutex_);
    if (const auto entry = open_.find(handle); entry != open_.end() && entry->second.window == window)
      return entry->second.item;
    if (gone_.contains(handle)) return std::unexpected(earlier_document_handle_text(handle));
    return std::unexpected(no_such_handle_text(handle));
  }

  // Takes the handle out (a close by the page, or its device gone); nothing when it is not open.
  std::shared_ptr<T> remove(Handle handle) {
    std::lock_guard lock(mutex_);
    const auto entry = open_.find(handle);
    if (entry == open_.end()) return nullptr;
    auto item = std::move(entry->second.item);
    open_.erase(entry);
    return item;
  }

  // The window's document is gone: every handle it held, for the caller to close.
  std::vector<std::pair<Handle, std::shared_ptr<T>>> document_gone(std::string_view window) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Handle, std::shared_ptr<T>>> out;
    for (auto entry = open_.begin(); entry != open_.end();) {
      if (entry->second.window != window) {
        ++entry;
        continue;
      }
      gone_.insert(entry->first);
      out.emplace_back(entry->first, std::move(entry->second.item));
      entry = open_.erase(entry);
    }
    return out;
  }

  // Every open handle with its item (a snapshot).
  std::vector<std::pair<Handle, std::shared_ptr<T>>> all() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<Handle, std::shared_ptr<T>>> out;
    for (const auto& [handle, entry] : open_) out.emplace_back(handle, entry.item);
    return out;
  }

  std::string window_of(Handle handle) const {
    std::lock_guard lock(mutex_);
    const auto entry = open_.find(handle);
    return entry == open_.end() ? std::string() : entry->second.window;
  }

 private:
  struct Entry {
    std::string window;
    std::shared_ptr<T> item;
  };
  mutable std::mutex mutex_;
  Handle next_ = 1;
  std::map<Handle, Entry> open_;
  std::set<Handle> gone_;  // handles whose document went; numbers are never given out twice
};

}  // namespace quorvane::devices
