#pragma once
// One open serial port: its line settings applied and read back, bytes in and out, the modem
// signals. One implementation per target (termios / DCB).
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "devices/serial/settings.hpp"

namespace quorvane::devices::serial {

struct SignalChange {
  std::optional<bool> data_terminal_ready;
  std::optional<bool> request_to_send;
  std::optional<bool> break_signal;
};

struct Signals {
  bool clear_to_send = false;
  bool data_set_ready = false;
  bool data_carrier_detect = false;
  bool ring_indicator = false;
};

// How long a write waits for a device that holds its data back (hardware flow control) before
// it fails with held_back_text.
inline constexpr std::chrono::milliseconds write_hold_time{10000};
std::string held_back_text(std::string_view id);

class Device {
 public:
  // Opens `path` and applies `settings`; every setting is read back from the device, and any that
  // it did not take fails the open with a text naming it. `id` is what the texts call the port.
  static std::expected<std::unique_ptr<Device>, std::string> open(const std::string& path, std::string_view id,
                                                                  const LineSettings& settings);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Waits up to `wait` for bytes and reads what is there, at most `into.size()`; 0 when nothing
  // came or interrupt() was called; an error once the device has gone.
  std::expected<std::size_t, std::string> read(std::span<std::uint8_t> into, std::chrono::milliseconds wait);
  // Writes every byte (waiting while the device holds it back); fails when the device has gone.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
  std::expected<void, std::string> set_signals(const SignalChange& change);
  std::expected<Signals, std::string> signals();
  // Makes a waiting read return at once, from any thread.
  void interrupt();

  struct Os;

 private:
  explicit Device(std::unique_ptr<Os> os, std::string id);
  std::unique_ptr<Os> os_;
  std::string id_;
};

}  // namespace quorvane::devices::serial
