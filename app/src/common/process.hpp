#pragma once
// Starting, watching and ending other programs, as the update watcher needs it.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

std::int64_t current_process_id();

class Child {
 public:
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  ~Child();

  std::int64_t pid() const;
  // The exit code once it has ended (a signal's end reads as 128 + the signal); nothing while it runs.
  std::optional<int> poll();
  // Waits for the end; its exit code.
  int wait();
  void kill();

 private:
  friend std::expected<Child, std::string> start_program(const std::string&, const std::vector<std::string>&, bool);
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Starts `program` with `arguments` (not counting the program itself). `detached`: in a session of
// its own without a console, so that it outlives the one that started it.
std::expected<Child, std::string> start_program(const std::string& program, const std::vector<std::string>& arguments,
                                                bool detached);

// A program's identity on disk (size, time of change, file id): it changes when a package replaces it.
std::optional<std::string> file_identity(const std::string& path);

}  // namespace quorvane
