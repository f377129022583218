#pragma once
// Bytes from a device on their way to a page, in the order they came, with back-pressure: the
// device's reader takes in no more than the room left in the buffer, and the page is sent no more
// than it has said it has room for. However slowly a page reads, the program holds at most
// `capacity` bytes and the page at most `capacity` more; the device is simply not read meanwhile.
//
// One reader thread puts, the event loop takes and acknowledges; any thread may end the stream.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace quorvane::devices {

class ByteStream {
 public:
  explicit ByteStream(std::size_t capacity);

  // Reader side. Waits until there is room or the stream has ended; the number of bytes the reader
  // may read now, 0 once ended.
  std::size_t wait_for_room();
  // The same, waiting until there is room for `at_least` bytes together (a whole datagram); never
  // for more than the capacity.
  std::size_t wait_for_room(std::size_t at_least);
  // Adds what the reader read (never more than the room it was given). True when the page side
  // must be woken to send: nothing is on its way to it yet and the page has room.
  bool put(std::span<const std::uint8_t> bytes);

  // Page side. The next bytes for the page, as many as it has room for; they count as in flight
  // until acknowledged. Empty while another consumer holds the stream (see hold).
  std::vector<std::uint8_t> take_for_page();
  // The page has consumed `bytes` of what it was sent. True when more should be sent now.
  bool acknowledge(std::size_t bytes);

  // Another consumer (a protocol reading a device's answer) takes the bytes instead of the page
  // while it holds the stream; what was buffered before is dropped, so its answer starts clean.
  void hold();
  void release_hold();
  // While held: the next bytes, waiting until `deadline` for some; nothing once it passed or ended.
  std::optional<std::vector<std::uint8_t>> take_held(std::chrono::steady_clock::time_point deadline);

  // Wakes every waiter; no more bytes are taken in.
  void end();
  bool ended() const;

  std::size_t buffered() const;
  std::size_t in_flight() const;
  std::size_t capacity() const { return capacity_; }

 private:
  bool page_should_be_woken() const;  // with mutex_ held

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::condition_variable data_;
  std::vector<std::uint8_t> buffer_;
  std::size_t in_flight_ = 0;
  bool wake_pending_ = false;  // a take_for_page is already on its way
  bool held_ = false;
  bool ended_ = false;
};

}  // namespace quorvane::devices
