#include "insight/crash/handler.hpp"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>

#include "insight/crash/report_text.hpp"

namespace quorvane::insight::crash {
namespace {

constexpr int handled_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr std::size_t max_frames = 64;
constexpr std::size_t alternate_stack_bytes = 64 * 1024;

// Prepared at installation; the handler only reads them.
char folder_text[4096];
char version_text[64];
char os_text[192];
char build_id_text[2 * 64 + 1];
char module_name[256] = "quorvane";
std::uintptr_t module_bias = 0;
std::uintptr_t module_start = 0;
std::uintptr_t module_end = 0;

std::atomic<bool> handling{false};
std::atomic<bool> terminating{false};

// Storage the handler formats into: a crashing stack may have little room left.
char report_buffer[16 * 1024];
Frame frame_buffer[max_frames + 1];
void* address_buffer[max_frames];

void copy_text(char* to, std::size_t capacity, std::string_view from) {
  const std::size_t n = std::min(from.size(), capacity - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

const char* signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return nullptr;
  }
}

// The main executable's load address, extent and GNU build id, read from its program headers.
int note_main_module(dl_phdr_info* info, std::size_t, void*) {
  module_bias = info->dlpi_addr;
  std::uintptr_t low = UINTPTR_MAX, high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD) {
      low = std::min<std::uintptr_t>(low, header.p_vaddr);
      high = std::max<std::uintptr_t>(high, header.p_vaddr + header.p_memsz);
    }
    if (header.p_type != PT_NOTE) continue;
    const auto* note = reinterpret_cast<const unsigned char*>(info->dlpi_addr + header.p_vaddr);
    const auto* end = note + header.p_memsz;
    while (note + sizeof(ElfW(Nhdr)) <= end) {
      const auto* n = reinterpret_cast<const ElfW(Nhdr)*>(note);
      const auto* name = note + sizeof(ElfW(Nhdr));
      const auto* desc = name + ((n->n_namesz + 3) & ~3u);
      if (n->n_type == NT_GNU_BUILD_ID && n->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
        FixedText text(build_id_text, sizeof build_id_text - 1);
        for (unsigned b = 0; b < n->n_descsz && b < 64; ++b) {
          constexpr char digits[] = "0123456789abcdef";
          text.add(digits[desc[b] >> 4]);
          text.add(digits[desc[b] & 15]);
        }
        build_id_text[text.view().size()] = '\0';
      }
      note = desc + ((n->n_descsz + 3) & ~3u);
    }
  }
  if (high > low) {
    module_start = info->dlpi_addr + low;
    module_end = info->dlpi_addr + high;
  }
  return 1;  // the first entry is the executable itself
}

std::uintptr_t faulting_pc(void* context) {
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return (void)uc, 0;
#endif
}

void add_frame(std::size_t& count, std::uintptr_t address) {
  Frame& frame = frame_buffer[count++];
  frame.address = address;
  const bool in_main = address >= module_start && address < module_end;
  frame.module = in_main ? module_name : nullptr;
  frame.module_base = in_main ? module_bias : 0;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Opens the first free "<stamp>-<n>.json" of this second, never replacing a report.
int open_report(std::int64_t at) {
  ::mkdir(folder_text, 0700);
  char path[sizeof folder_text + 64];
  for (int n = 0; n < 100; ++n) {
    FixedText name(path, sizeof path - 1);
    name.add(folder_text);
    name.add('/');
    add_file_stamp(name, at);
    name.add('-');
    name.add_decimal(n);
    name.add(".json");
    path[name.view().size()] = '\0';
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void on_crash_signal(int signal, siginfo_t* info, void* context) {
  if (!handling.exchange(true)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    CrashFacts facts;
    facts.kind = terminating ? "terminate" : signal == SIGABRT ? "abort" : "signal";
    facts.at = now.tv_sec;
    facts.version = version_text;
    facts.os = os_text;
    facts.build_id = build_id_text[0] ? build_id_text : nullptr;
    facts.signal = signal;
    facts.has_signal = true;
    facts.signal_name = signal_name(signal);
    if (signal != SIGABRT && info != nullptr) {
      facts.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
      facts.has_address = true;
    }
    std::size_t count = 0;
    // The faulting instruction first: the unwinder starts inside this handler.
    if (signal != SIGABRT) {
      if (const auto pc = faulting_pc(context)) add_frame(count, pc);
    }
    const int found = ::backtrace(address_buffer, static_cast<int>(max_frames));
    for (int i = 0; i < found && count < max_frames + 1; ++i)
      add_frame(count, reinterpret_cast<std::uintptr_t>(address_buffer[i]));
    facts.frames = frame_buffer;
    facts.frame_count = count;
    FixedText text(report_buffer, sizeof report_buffer);
    write_report_json(text, facts);
    if (const int fd = open_report(facts.at); fd >= 0) {
      write_all(fd, text.view());
      ::fsync(fd);
      ::close(fd);
    }
  }
  // The default action then ends the process as the signal would have, with its core and status.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);
}

[[noreturn]] void on_terminate() {
  terminating = true;
  std::abort();
}

}  // namespace

std::string os_description() {
  utsname name{};
  if (::uname(&name) != 0) return "Linux";
  return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

std::expected<void, std::string> install_crash_handler(const std::filesystem::path& folder, std::string_view version) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (folder.native().size() >= sizeof folder_text) return std::unexpected("the report folder's path is too long");
  copy_text(folder_text, sizeof folder_text, folder.native());
  copy_text(version_text, sizeof version_text, version);
  copy_text(os_text, sizeof os_text, os_description());
  if (const auto* short_name = program_invocation_short_name; short_name && *short_name)
    copy_text(module_name, sizeof module_name, short_name);
  ::dl_iterate_phdr(note_main_module, nullptr);
  // The first backtrace loads the unwinder, which must not happen inside a handler.
  void* warm[1];
  ::backtrace(warm, 1);

  // A stack of its own, so a stack overflow can still be reported.
  stack_t alternate{};
  alternate.ss_sp = new char[alternate_stack_bytes];
  alternate.ss_size = alternate_stack_bytes;
  if (::sigaltstack(&alternate, nullptr) != 0) return std::unexpected(std::string("sigaltstack: ") + std::strerror(errno));
  struct sigaction action {};
  action.sa_sigaction = on_crash_signal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  ::sigemptyset(&action.sa_mask);
  for (const int signal : handled_signals) {
    if (::sigaction(signal, &action, nullptr) != 0)
      return std::unexpected(std::string("sigaction: ") + std::strerror(errno));
  }
  std::set_terminate(on_terminate);
  return {};
}

}  // namespace quorvane::insight::crash
