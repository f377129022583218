// Runs the real hand-off in a process of its own, as the update flow would at its end.
//   handoff_driver install PACKAGE VERSION MARKER [--system-root DIR] [--temp DIR] [-- ARG...]
//     The pre-exit hook writes MARKER. ARGs follow the program path as the process arguments.
//     Exit code 3 and the message on standard error when the hand-off fails.
//   handoff_driver extract ARCHIVE FOLDER
//     Extracts a ZIP archive into an existing folder; exit code 3 when it fails.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "common/text.hpp"
#include "update/handoff/handoff.hpp"
#include "update/handoff/zip_extract.hpp"

namespace {

std::filesystem::path to_path(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(to_path(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void set_environment(const std::string& name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(quorvane::to_wide(name).c_str(), quorvane::to_wide(value).c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(quorvane::from_wide(wide[i]));
  LocalFree(wide);
  return out;
#else
  return {argv, argv + argc};
#endif
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  namespace handoff = quorvane::update::handoff;
  const auto args = arguments(argc, argv);
  if (args.size() == 4 && args[1] == "extract") {
    const auto archive = read_bytes(args[2]);
    if (auto done = handoff::extract_zip(archive, args[3]); !done) return fail(done.error());
    return 0;
  }
  if (args.size() < 5 || args[1] != "install") return fail("usage: handoff_driver install|extract ...");

  const auto package = read_bytes(args[2]);
  handoff::InstallRequest request;
  request.package = package;
  request.version = args[3];
  const std::string marker = args[4];
  request.before_exit = [marker] { std::ofstream(to_path(marker)) << "clean-up ran\n"; };
  request.process_arguments.push_back(args[0]);
  for (std::size_t i = 5; i < args.size(); ++i) {
    if (args[i] == "--") {
      request.process_arguments.insert(request.process_arguments.end(), args.begin() + static_cast<long>(i) + 1,
                                       args.end());
      break;
    }
    if (i + 1 >= args.size()) return fail("missing value after " + args[i]);
    if (args[i] == "--system-root") {
      set_environment("SYSTEMROOT", args[++i]);
    } else if (args[i] == "--temp") {
      set_environment("TMP", args[i + 1]);
      set_environment("TEMP", args[++i]);
    } else {
      return fail("unknown option " + args[i]);
    }
  }
  if (auto done = handoff::install(request); !done) return fail(done.error());
  return fail("the hand-off returned instead of ending the process");
}
