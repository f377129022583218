/*
 * Turns a package held in memory into a started installer and then ends the process. `install`
 * settles the package kind and checks the name parts, `write_installer` puts the installer into a
 * new folder and returns it with an open handle, and `install` then builds the command line for
 * that kind, takes the launch claim, runs the hook, starts the program and exits. Every error
 * return comes before the hook.
 */
#include "update/handoff/handoff.hpp"

#include "common/end_process.hpp"
#include "update/handoff/package_kind.hpp"
#include "update/handoff/system_files.hpp"
#include "update/handoff/system_launch.hpp"
#include "update/handoff/updater_folder.hpp"
#include "update/handoff/zip_extract.hpp"

namespace quorvane::update::handoff {
namespace {

// For a ZIP package, `path` and `kind` describe the file picked from the extracted folder, not the
// archive.
struct Installer {
  std::string path;
  PackageKind kind;
  HeldFile held;  // kept open until the process ends, past the installer's start
};

std::expected<Installer, std::string> write_installer(const InstallRequest& request, PackageKind kind) {
  if (kind == PackageKind::zip) {
    // A hostile archive must not write anything anywhere, so it is judged whole before the folder exists.
    auto entries = read_zip_directory(request.package);
    if (!entries) return std::unexpected(entries.error());
    if (auto ok = check_entries(*entries); !ok) return std::unexpected(ok.error());
  }
  auto temp = temp_folder();
  if (!temp) return std::unexpected(temp.error());
  auto folder = create_updater_folder(*temp, request.package_name, request.version, system_random);
  if (!folder) return std::unexpected(folder.error());

  if (kind != PackageKind::zip) {
    const std::string path = join_path(*folder, installer_file_name(request.package_name, request.version, kind));
    if (auto written = write_new_file(path, request.package); !written) return std::unexpected(written.error());
    // The file was closed for a moment after writing: what is held must still be what was written.
    auto held = hold_file(path);
    if (!held) return std::unexpected(held.error());
    if (!held->holds_exactly(request.package)) return std::unexpected("The installer " + path + " was changed after it was written.");
    return Installer{path, kind, std::move(*held)};
  }
  if (auto extracted = extract_zip(request.package, *folder); !extracted) {
    return std::unexpected(extracted.error());
  }
  auto listing = list_folder(*folder);
  if (!listing) return std::unexpected(listing.error());
  const auto choice = pick_installer(*listing);
  if (!choice) return std::unexpected("The ZIP archive holds no installer in its top folder: " + *folder + ".");
  const std::string path = join_path(*folder, choice->name);
  auto held = hold_file(path);
  if (!held) return std::unexpected(held.error());
  return Installer{path, choice->kind, std::move(*held)};
}

}  // namespace

// A function-local static is initialised once even under concurrent first calls, and every
// `Effects` left at its default points to this one flag.
std::atomic<bool>& process_launch_claim() {
  static std::atomic<bool> claimed{false};
  return claimed;
}

Effects system_effects() { return Effects{&handoff::open_with_shell, [] { end_process(0); }}; }

std::expected<void, std::string> install(const InstallRequest& request, const Effects& effects) {
  auto kind = detect_package_kind(request.package);
  if (!kind) return std::unexpected(kind.error());
  if (auto ok = check_name_part("package name", request.package_name); !ok) return ok;
  if (auto ok = check_name_part("version", request.version); !ok) return ok;

  auto installer = write_installer(request, *kind);
  if (!installer) return std::unexpected(installer.error());

  // Drops the program path: {"app", "--x"} passes on {"--x"}. The empty list is handled apart
  // because `subspan(1)` of an empty span is undefined.
  const std::span<const std::string> program_arguments =
      request.process_arguments.empty() ? std::span<const std::string>()
                                        : std::span<const std::string>(request.process_arguments).subspan(1);
  // Kinds without a branch below open the file itself with empty parameters, as the Linux
  // `open_with_shell` requires.
  std::string program = installer->path;
  std::string parameters;
  if (installer->kind == PackageKind::nsis_setup) {
    parameters = join_arguments(nsis_arguments(request.windows, program_arguments));
  } else if (installer->kind == PackageKind::msi) {
    program = msiexec_path(environment_variable("SYSTEMROOT"));
    parameters = join_arguments(msi_arguments(installer->path, request.windows, program_arguments));
  }

  // `exchange` sets the flag and returns its old value in one step, so of two concurrent runs only
  // one sees false. It comes after the steps that can fail, so a run that could not write its
  // installer does not block a later one.
  if (effects.launch_claim != nullptr && effects.launch_claim->exchange(true)) {
    return std::unexpected("Another update run has already started its installer; this package is dropped.");
  }
  if (request.before_exit) request.before_exit();
  // `installer` is still in scope, so its handle stays open across the start; it closes here only
  // if `exit_process` returns.
  effects.open_with_shell(program, parameters);
  effects.exit_process();
  return {};
}

}  // namespace quorvane::update::handoff
