// The GTK backend as a whole: what is not one job of the loop, the windows, the web views or the tray.
#include "shell/gtk/backend.hpp"

#include <unistd.h>

namespace quorvane::shell {

namespace gtk {

void GtkBackend::restart_process(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
}

std::expected<std::filesystem::path, std::string> GtkBackend::resource_dir() const {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::unexpected("unknown path");
  return exe.parent_path();
}

}  // namespace gtk

std::unique_ptr<Backend> make_backend(const Context& context) { return std::make_unique<gtk::GtkBackend>(context); }

}  // namespace quorvane::shell
