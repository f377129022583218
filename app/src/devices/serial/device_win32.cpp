#include <windows.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "common/win32/handles.hpp"
#include "common/win32/system.hpp"
#include "devices/serial/device.hpp"

namespace quorvane::devices::serial {
namespace {

std::string os_error(DWORD code) { return win32::system_message(code) + " (os error " + std::to_string(code) + ")"; }

BYTE parity_code(Parity parity) { return parity == Parity::even ? EVENPARITY : parity == Parity::odd ? ODDPARITY : NOPARITY; }
Parity parity_of(BYTE code) { return code == EVENPARITY ? Parity::even : code == ODDPARITY ? Parity::odd : Parity::none; }

}  // namespace

// How long one read waits for a first byte.
constexpr DWORD read_slice_ms = 50;

struct Device::Os {
  win32::UniqueFile file;
  std::atomic<bool> interrupted = false;
};

Device::Device(std::unique_ptr<Os> os, std::string id) : os_(std::move(os)), id_(std::move(id)) {}
Device::~Device() = default;

std::expected<std::unique_ptr<Device>, std::string> Device::open(const std::string& path, std::string_view id,
                                                                 const LineSettings& settings) {
  const std::string port = "The serial port \"" + std::string(id) + "\"";
  auto os = std::make_unique<Os>();
  os->file = win32::UniqueFile(CreateFileW(to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  if (os->file.get() == INVALID_HANDLE_VALUE) return std::unexpected(port + " could not be opened: " + os_error(GetLastError()));
  DCB asked{};
  asked.DCBlength = sizeof asked;
  if (!GetCommState(os->file.get(), &asked)) return std::unexpected(port + " is not a serial device: " + os_error(GetLastError()));
  asked.BaudRate = settings.baud_rate;
  asked.fBinary = TRUE;
  asked.ByteSize = static_cast<BYTE>(settings.data_bits);
  asked.Parity = parity_code(settings.parity);
  asked.fParity = settings.parity != Parity::none;
  asked.StopBits = settings.stop_bits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  const bool hardware = settings.flow_control == FlowControl::hardware;
  asked.fOutxCtsFlow = hardware;
  asked.fRtsControl = hardware ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  asked.fOutxDsrFlow = FALSE;
  asked.fDtrControl = DTR_CONTROL_ENABLE;
  asked.fOutX = asked.fInX = FALSE;
  asked.fNull = FALSE;
  asked.fAbortOnError = FALSE;
  if (!SetCommState(os->file.get(), &asked)) return std::unexpected(port + " refused its line settings: " + os_error(GetLastError()));
  // SetCommState can report success for what the driver did not take; only the read-back tells.
  DCB kept{};
  kept.DCBlength = sizeof kept;
  if (!GetCommState(os->file.get(), &kept)) return std::unexpected(port + " could not report its line settings: " + os_error(GetLastError()));
  std::vector<std::string> refused;
  if (kept.BaudRate != settings.baud_rate)
    refused.push_back(refused_setting("baud_rate", std::to_string(settings.baud_rate), std::to_string(kept.BaudRate)));
  if (kept.ByteSize != settings.data_bits)
    refused.push_back(refused_setting("data_bits", std::to_string(settings.data_bits), std::to_string(kept.ByteSize)));
  const int stop_bits = kept.StopBits == TWOSTOPBITS ? 2 : kept.StopBits == ONESTOPBIT ? 1 : 0;
  if (stop_bits != settings.stop_bits)
    refused.push_back(refused_setting("stop_bits", std::to_string(settings.stop_bits), kept.StopBits == ONE5STOPBITS ? "1.5" : std::to_string(stop_bits)));
  if (parity_of(kept.Parity) != settings.parity)
    refused.push_back(refused_setting("parity", parity_name(settings.parity), parity_name(parity_of(kept.Parity))));
  const auto flow = kept.fOutxCtsFlow ? FlowControl::hardware : FlowControl::none;
  if (flow != settings.flow_control)
    refused.push_back(refused_setting("flow_control", flow_control_name(settings.flow_control), flow_control_name(flow)));
  if (!refused.empty()) {
    std::string text = port + " did not take the setting" + (refused.size() > 1 ? "s " : " ");
    for (std::size_t i = 0; i < refused.size(); ++i) text += (i ? ", " : "") + refused[i];
    return std::unexpected(text + ".");
  }
  // A read returns as soon as a byte is there, or after its wait with nothing; a write that the
  // device holds back (flow control) for write_hold_time fails instead of waiting for good.
  COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, read_slice_ms, 0, static_cast<DWORD>(write_hold_time.count())};
  SetCommTimeouts(os->file.get(), &timeouts);
  PurgeComm(os->file.get(), PURGE_RXCLEAR | PURGE_TXCLEAR);
  return std::unique_ptr<Device>(new Device(std::move(os), std::string(id)));
}

std::expected<std::size_t, std::string> Device::read(std::span<std::uint8_t> into, std::chrono::milliseconds wait) {
  // Synchronous reads in short slices: a write on the same handle waits for the slice that is
  // running, and interrupt() is seen between slices.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (os_->interrupted.exchange(false)) return 0;
    DWORD count = 0;
    if (!ReadFile(os_->file.get(), into.data(), static_cast<DWORD>(into.size()), &count, nullptr))
      return std::unexpected(os_error(GetLastError()));
    if (count > 0 || std::chrono::steady_clock::now() >= until) return count;
  }
}

std::expected<void, std::string> Device::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD count = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!WriteFile(os_->file.get(), bytes.data() + done, chunk, &count, nullptr))
      return std::unexpected("The serial port \"" + id_ + "\" could not be written: " + os_error(GetLastError()));
    if (count == 0) return std::unexpected(held_back_text(id_));
    done += count;
  }
  return {};
}

std::expected<void, std::string> Device::set_signals(const SignalChange& change) {
  const auto apply = [this](DWORD function) { return EscapeCommFunction(os_->file.get(), function) != 0; };
  bool ok = true;
  if (change.data_terminal_ready) ok = ok && apply(*change.data_terminal_ready ? SETDTR : CLRDTR);
  if (change.request_to_send) ok = ok && apply(*change.request_to_send ? SETRTS : CLRRTS);
  if (change.break_signal) ok = ok && apply(*change.break_signal ? SETBREAK : CLRBREAK);
  if (!ok) return std::unexpected("The serial port \"" + id_ + "\" could not set its signals: " + os_error(GetLastError()));
  return {};
}

std::expected<Signals, std::string> Device::signals() {
  DWORD bits = 0;
  if (!GetCommModemStatus(os_->file.get(), &bits))
    return std::unexpected("The serial port \"" + id_ + "\" could not report its signals: " + os_error(GetLastError()));
  return Signals{(bits & MS_CTS_ON) != 0, (bits & MS_DSR_ON) != 0, (bits & MS_RLSD_ON) != 0, (bits & MS_RING_ON) != 0};
}

void Device::interrupt() { os_->interrupted = true; }

}  // namespace quorvane::devices::serial
