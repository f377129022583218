// The single-instance guard on Windows: a named mutex in the session namespace marks the running
// instance, and a named pipe that only this user can open carries a later launch's arguments and
// working directory to it as one JSON message.
#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <chrono>
#include <thread>

#include "common/text.hpp"
#include "shell/single_instance.hpp"
#include "common/win32/handles.hpp"
#include "shell/win32/single_instance_names.hpp"

namespace quorvane::shell::single_instance {
namespace {

using namespace quorvane::shell::win32;
using namespace quorvane::win32;
using namespace std::chrono_literals;

// How long a launch tries to reach a holder that has the guard but no open pipe yet.
constexpr auto reach_wait = 1500ms;
constexpr DWORD max_message = 1 << 20;
constexpr DWORD io_timeout_ms = 2000;

std::string last_error(std::string_view what) {
  return std::string(what) + ": error " + std::to_string(GetLastError());
}

std::expected<std::wstring, std::string> current_user_sid() {
  UniqueHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::unexpected(last_error("OpenProcessToken"));
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return std::unexpected(last_error("GetTokenInformation"));
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::unexpected(last_error("ConvertSidToStringSidW"));
  UniqueLocal owned(text);
  return std::wstring(text);
}

std::expected<std::wstring, std::string> process_user_sid(DWORD process_id) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return std::unexpected(last_error("OpenProcess"));
  UniqueHandle token;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) return std::unexpected(last_error("OpenProcessToken"));
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
    return std::unexpected(last_error("GetTokenInformation"));
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return std::unexpected(last_error("ConvertSidToStringSidW"));
  UniqueLocal owned(text);
  return std::wstring(text);
}

class SecurityAttributes {
 public:
  explicit SecurityAttributes(const std::wstring& user_sid) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(owner_only_descriptor(user_sid).c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
      descriptor_.reset(descriptor);
      attributes_.lpSecurityDescriptor = descriptor;
    }
  }
  bool valid() const { return static_cast<bool>(descriptor_); }
  SECURITY_ATTRIBUTES* get() { return &attributes_; }

 private:
  UniqueLocal descriptor_;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

struct IoResult {
  DWORD bytes = 0;
  bool more_data = false;
};

// Runs one overlapped operation to its end; nothing when it failed, timed out or `stop` was set.
template <class Start>
std::optional<IoResult> run_io(HANDLE handle, Start start, HANDLE stop, DWORD timeout_ms) {
  OVERLAPPED overlapped{};
  UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return std::nullopt;
  overlapped.hEvent = event.get();
  if (!start(&overlapped)) {
    DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return IoResult{};
    if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return std::nullopt;
    if (error == ERROR_IO_PENDING) {
      HANDLE waits[] = {event.get(), stop};
      if (WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeout_ms) != WAIT_OBJECT_0) {
        CancelIoEx(handle, &overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(handle, &overlapped, &ignored, TRUE);
        return std::nullopt;
      }
    }
  }
  IoResult result;
  if (!GetOverlappedResult(handle, &overlapped, &result.bytes, FALSE)) {
    if (GetLastError() != ERROR_MORE_DATA) return std::nullopt;
    result.more_data = true;
  }
  return result;
}

std::optional<std::string> read_message(HANDLE pipe, HANDLE stop) {
  std::string message;
  char chunk[4096];
  for (;;) {
    auto read = run_io(
        pipe, [&](OVERLAPPED* overlapped) { return ReadFile(pipe, chunk, sizeof chunk, nullptr, overlapped); }, stop,
        io_timeout_ms);
    if (!read) return std::nullopt;
    message.append(chunk, read->bytes);
    if (message.size() > max_message) return std::nullopt;
    if (!read->more_data) return message;
  }
}

bool write_all(HANDLE pipe, std::string_view bytes, HANDLE stop) {
  auto written = run_io(
      pipe,
      [&](OVERLAPPED* overlapped) {
        return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, overlapped);
      },
      stop, io_timeout_ms);
  return written && written->bytes == bytes.size();
}

class PipeListener final : public Listener {
 public:
  PipeListener(UniqueHandle guard, std::wstring pipe_name, std::wstring user_sid, std::function<void(Launch)> on_launch)
      : guard_(std::move(guard)),
        pipe_name_(std::move(pipe_name)),
        user_sid_(std::move(user_sid)),
        on_launch_(std::move(on_launch)),
        stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

  // Opens the hand-over point; fails when the name is already taken by anyone.
  bool open() {
    SecurityAttributes security(user_sid_);
    if (!security.valid() || !stop_) return false;
    pipe_.reset(CreateNamedPipeW(
        pipe_name_.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096, 0,
        security.get()));
    if (!pipe_) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  ~PipeListener() override {
    if (thread_.joinable()) {
      SetEvent(stop_.get());
      thread_.join();
    }
  }

 private:
  void serve() {
    while (WaitForSingleObject(stop_.get(), 0) != WAIT_OBJECT_0) {
      auto connected = run_io(
          pipe_.get(), [&](OVERLAPPED* overlapped) { return ConnectNamedPipe(pipe_.get(), overlapped); }, stop_.get(),
          INFINITE);
      if (!connected) {
        if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) break;
        DisconnectNamedPipe(pipe_.get());
        continue;
      }
      take_one();
      DisconnectNamedPipe(pipe_.get());
    }
  }

  void take_one() {
    auto message = read_message(pipe_.get(), stop_.get());
    if (!message) return;
    auto launch = decode_launch(*message);
    if (!launch) return;
    write_all(pipe_.get(), "1", stop_.get());
    FlushFileBuffers(pipe_.get());
    on_launch_(std::move(*launch));
  }

  UniqueHandle guard_;
  std::wstring pipe_name_;
  std::wstring user_sid_;
  std::function<void(Launch)> on_launch_;
  UniqueHandle stop_;
  UniqueFile pipe_;
  std::thread thread_;
};

// A further instance: it takes no hand-overs and holds no part of the guard, so that once the
// holder it could not reach has gone, the next launch becomes the holder.
class QuietListener final : public Listener {};

enum class Reach { handed_over, unreachable };

// One attempt to give `self` to the holder; only a pipe served by this same user counts.
Reach try_hand_over(const GuardNames& names, const std::string& message, const ForegroundGrant& grant) {
  const UniqueFile pipe(CreateFileW(names.pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
  if (!pipe) {
    if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(names.pipe.c_str(), 200);
    return Reach::unreachable;
  }
  ULONG server = 0;
  if (!GetNamedPipeServerProcessId(pipe.get(), &server)) return Reach::unreachable;
  auto server_sid = process_user_sid(server);
  if (!server_sid || *server_sid != names.user_sid) return Reach::unreachable;
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr);
  // This launch was just started by the user, so it may hand the foreground on; it must do so
  // before the holder hears of it and restores its window.
  grant(server);
  if (!write_all(pipe.get(), message, nullptr)) return Reach::unreachable;
  auto ack = read_message(pipe.get(), nullptr);
  return ack && *ack == "1" ? Reach::handed_over : Reach::unreachable;
}

}  // namespace

std::expected<Acquired, std::string> acquire(std::string_view identifier, const Launch& self,
                                             std::function<void(Launch)> on_launch) {
  auto names = guard_names(identifier);
  if (!names) return std::unexpected(names.error());
  return acquire_guard(*names, self, std::move(on_launch),
                       [](unsigned long process_id) { AllowSetForegroundWindow(process_id); });
}

}  // namespace quorvane::shell::single_instance

namespace quorvane::shell::win32 {

using namespace single_instance;

std::expected<Acquired, std::string> acquire_guard(const GuardNames& names, const Launch& self,
                                                   std::function<void(Launch)> on_launch,
                                                   const ForegroundGrant& grant) {
  SecurityAttributes security(names.user_sid);
  if (!security.valid()) return std::unexpected(last_error("security descriptor"));

  const std::string message = encode_launch(self);
  const auto deadline = std::chrono::steady_clock::now() + reach_wait;
  for (;;) {
    // The guard is the named mutex's existence. A launch asks for it again at every attempt, so a
    // holder that quits while the launch waits leaves the guard to it.
    UniqueHandle guard(CreateMutexW(security.get(), FALSE, names.mutex.c_str()));
    const DWORD created = GetLastError();
    if (guard && created != ERROR_ALREADY_EXISTS) {
      // Without its pipe (the name taken by someone else) the holder still keeps the guard.
      auto listener = std::make_unique<PipeListener>(std::move(guard), names.pipe, names.user_sid, std::move(on_launch));
      listener->open();
      return Acquired(std::unique_ptr<Listener>(std::move(listener)));
    }
    // Kept while waiting, this handle would keep the name alive after the holder has gone.
    guard.reset();
    if (try_hand_over(names, message, grant) == Reach::handed_over) return Acquired(HandedOver{});
    if (std::chrono::steady_clock::now() >= deadline) {
      return Acquired(std::unique_ptr<Listener>(std::make_unique<QuietListener>()));
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::expected<GuardNames, std::string> guard_names(std::string_view identifier) {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) return std::unexpected(last_error("ProcessIdToSessionId"));
  return guard_names(identifier, session);
}

std::expected<GuardNames, std::string> guard_names(std::string_view identifier, unsigned long session_id) {
  auto sid = single_instance::current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  std::wstring name = to_wide(identifier);
  // Backslashes would leave the session namespace or split the pipe name.
  std::ranges::replace(name, L'\\', L'_');
  std::wstring base =
      L"quorvane-single-instance-" + name + L"-" + *sid + L"-session-" + std::to_wstring(session_id);
  return GuardNames{L"Local\\" + base, L"\\\\.\\pipe\\" + base, *sid};
}

std::wstring owner_only_descriptor(const std::wstring& user_sid) {
  return L"O:" + user_sid + L"D:P(A;;GA;;;" + user_sid + L")";
}

}  // namespace quorvane::shell::win32
