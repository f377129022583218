#include "common/process.hpp"

#include <windows.h>

#include "common/command_line.hpp"
#include "common/text.hpp"

namespace quorvane {

struct Child::State {
  HANDLE process = nullptr;
  DWORD pid = 0;
  std::optional<int> code;
  ~State() {
    if (process) CloseHandle(process);
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

std::int64_t current_process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

std::int64_t Child::pid() const { return state_->pid; }

std::optional<int> Child::poll() {
  if (state_->code) return state_->code;
  if (WaitForSingleObject(state_->process, 0) == WAIT_OBJECT_0) {
    DWORD code = 255;
    GetExitCodeProcess(state_->process, &code);
    state_->code = static_cast<int>(code);
  }
  return state_->code;
}

int Child::wait() {
  if (!state_->code) {
    WaitForSingleObject(state_->process, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(state_->process, &code);
    state_->code = static_cast<int>(code);
  }
  return *state_->code;
}

void Child::kill() {
  if (!poll()) TerminateProcess(state_->process, 1);
}

std::expected<Child, std::string> start_program(const std::string& program, const std::vector<std::string>& arguments,
                                                bool detached) {
  std::string line = quote_command_line_argument(program);
  for (const auto& argument : arguments) line += " " + argument;
  std::wstring wide_line = to_wide(line);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (detached ? DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP : 0);
  if (!CreateProcessW(to_wide(program).c_str(), wide_line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &info))
    return std::unexpected(program + " cannot be started: error " + std::to_string(GetLastError()));
  CloseHandle(info.hThread);
  auto state = std::make_unique<Child::State>();
  state->process = info.hProcess;
  state->pid = info.dwProcessId;
  return Child(std::move(state));
}

std::optional<std::string> file_identity(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return std::to_string(data.nFileSizeHigh) + ":" + std::to_string(data.nFileSizeLow) + ":" +
         std::to_string(data.ftLastWriteTime.dwHighDateTime) + ":" + std::to_string(data.ftLastWriteTime.dwLowDateTime);
}

}  // namespace quorvane
