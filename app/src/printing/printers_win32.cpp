// The Windows print spooler (winspool.drv) behind the listing, receipt, job and state commands.
#include <windows.h>
#include <winspool.h>
// After windows.h, in this order: the USB printer driver's header needs the ioctl macros.
#include <cfgmgr32.h>
#include <setupapi.h>
#include <winioctl.h>
#include <usbprint.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cwchar>
#include <memory>

#include "common/handle.hpp"
#include "common/text.hpp"
#include "printing/label_win32.hpp"
#include "printing/printers.hpp"
#include "printing/spooler_states.hpp"
#include "printing/windows_ports.hpp"
#include "printing/winspool.hpp"

namespace quorvane::printing {

// EnumPrintersW fills a plain byte buffer in the layout of PRINTER_INFO_4W. PrinterInfo4 must
// match it in size and offsets to be laid over those bytes, and a mismatch stops the build.
static_assert(sizeof(PrinterInfo4) == sizeof(PRINTER_INFO_4W));
static_assert(offsetof(PrinterInfo4, printer_name) == offsetof(PRINTER_INFO_4W, pPrinterName));
static_assert(offsetof(PrinterInfo4, server_name) == offsetof(PRINTER_INFO_4W, pServerName));
static_assert(offsetof(PrinterInfo4, attributes) == offsetof(PRINTER_INFO_4W, Attributes));

// The state tables read Windows codes mirrored as plain numbers.
static_assert(win::printer_status_paused == PRINTER_STATUS_PAUSED);
static_assert(win::printer_status_error == PRINTER_STATUS_ERROR);
static_assert(win::printer_status_pending_deletion == PRINTER_STATUS_PENDING_DELETION);
static_assert(win::printer_status_paper_jam == PRINTER_STATUS_PAPER_JAM);
static_assert(win::printer_status_paper_out == PRINTER_STATUS_PAPER_OUT);
static_assert(win::printer_status_manual_feed == PRINTER_STATUS_MANUAL_FEED);
static_assert(win::printer_status_paper_problem == PRINTER_STATUS_PAPER_PROBLEM);
static_assert(win::printer_status_offline == PRINTER_STATUS_OFFLINE);
static_assert(win::printer_status_io_active == PRINTER_STATUS_IO_ACTIVE);
static_assert(win::printer_status_busy == PRINTER_STATUS_BUSY);
static_assert(win::printer_status_printing == PRINTER_STATUS_PRINTING);
static_assert(win::printer_status_output_bin_full == PRINTER_STATUS_OUTPUT_BIN_FULL);
static_assert(win::printer_status_not_available == PRINTER_STATUS_NOT_AVAILABLE);
static_assert(win::printer_status_waiting == PRINTER_STATUS_WAITING);
static_assert(win::printer_status_processing == PRINTER_STATUS_PROCESSING);
static_assert(win::printer_status_initializing == PRINTER_STATUS_INITIALIZING);
static_assert(win::printer_status_warming_up == PRINTER_STATUS_WARMING_UP);
static_assert(win::printer_status_toner_low == PRINTER_STATUS_TONER_LOW);
static_assert(win::printer_status_no_toner == PRINTER_STATUS_NO_TONER);
static_assert(win::printer_status_page_punt == PRINTER_STATUS_PAGE_PUNT);
static_assert(win::printer_status_user_intervention == PRINTER_STATUS_USER_INTERVENTION);
static_assert(win::printer_status_out_of_memory == PRINTER_STATUS_OUT_OF_MEMORY);
static_assert(win::printer_status_door_open == PRINTER_STATUS_DOOR_OPEN);
static_assert(win::printer_status_server_unknown == PRINTER_STATUS_SERVER_UNKNOWN);
static_assert(win::printer_status_power_save == PRINTER_STATUS_POWER_SAVE);
// This bit belongs to a printer's Attributes, not its Status, and the two number ranges overlap:
// it has the value 0x400, the same as PRINTER_STATUS_PRINTING. The two words must therefore not be
// mixed.
static_assert(win::printer_attribute_work_offline == PRINTER_ATTRIBUTE_WORK_OFFLINE);
// Job codes are another separate range: 0x10 means printing for a job but out of paper for a
// printer.
static_assert(win::job_status_paused == JOB_STATUS_PAUSED);
static_assert(win::job_status_error == JOB_STATUS_ERROR);
static_assert(win::job_status_deleting == JOB_STATUS_DELETING);
static_assert(win::job_status_spooling == JOB_STATUS_SPOOLING);
static_assert(win::job_status_printing == JOB_STATUS_PRINTING);
static_assert(win::job_status_offline == JOB_STATUS_OFFLINE);
static_assert(win::job_status_paperout == JOB_STATUS_PAPEROUT);
static_assert(win::job_status_printed == JOB_STATUS_PRINTED);
static_assert(win::job_status_deleted == JOB_STATUS_DELETED);
static_assert(win::job_status_blocked_devq == JOB_STATUS_BLOCKED_DEVQ);
static_assert(win::job_status_user_intervention == JOB_STATUS_USER_INTERVENTION);
static_assert(win::job_status_restart == JOB_STATUS_RESTART);
static_assert(win::job_status_complete == JOB_STATUS_COMPLETE);

namespace {

// Gives ClosePrinter the shape Unique takes. Its result is dropped, because a deleter has no one
// to report it to.
void close_printer(HANDLE printer) { ClosePrinter(printer); }
// A printer handle of our own (OpenPrinterW), closed on every path.
using PrinterHandle = Unique<HANDLE, close_printer>;

std::optional<std::string> non_empty(const wchar_t* text) {
  // The spooler may leave an unset text null or blank; both mean there is nothing to show.
  if (text == nullptr || *text == L'\0') return std::nullopt;
  return from_wide(text);
}

// The default printer's name, or empty when there is none.
std::string default_printer() {
  DWORD size = 0;
  // Called without a buffer, this fails but stores the needed length in characters, terminator
  // included. A length of 0 means there is no default printer.
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return {};
  std::wstring name(size, L'\0');
  // If the default changes to a longer name between the calls, this fails and the listing simply
  // marks no printer as default.
  if (!GetDefaultPrinterW(name.data(), &size)) return {};
  // The terminator was counted in the size: "Front" asks for 6 characters and is cut back to 5.
  // Left in, it would make the name differ from the listed one.
  name.resize(wcsnlen(name.c_str(), name.size()));
  return from_wide(name);
}

// Both character types are 16 bits wide on Windows, so only the pointer type changes. The const
// goes because some spooler calls declare their input texts as writable; null stays null.
wchar_t* wide(const char16_t* text) { return const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(text)); }

// Passes each Winspool call on to the real spooler, converting types and turning BOOL into bool.
// It holds no state, so the functions below create one per call.
class SystemWinspool final : public Winspool {
 public:
  bool enum_printers(std::uint32_t flags, const char16_t* name, std::uint32_t level, std::uint8_t* buffer,
                     std::uint32_t buffer_size, std::uint32_t* needed, std::uint32_t* returned) override {
    // DWORD and std::uint32_t are distinct types of one width, so their pointers do not convert
    // and locals stand between. They are copied back even on failure, because a too small buffer
    // is reported by a failed call that sets needed.
    DWORD needed_dword = *needed, returned_dword = *returned;
    const BOOL ok = EnumPrintersW(flags, wide(name), level, buffer, buffer_size, &needed_dword, &returned_dword);
    *needed = needed_dword;
    *returned = returned_dword;
    return ok != FALSE;
  }
  bool open_printer(const char16_t* name, Handle* printer, void* defaults) override {
    // Starts as null so that a failed open does not hand the caller an undefined handle.
    HANDLE handle = nullptr;
    const BOOL ok = OpenPrinterW(wide(name), &handle, static_cast<PRINTER_DEFAULTSW*>(defaults));
    *printer = handle;
    return ok != FALSE;
  }
  std::uint32_t start_doc_printer(Handle printer, std::uint32_t level, const DocInfo1* info) override {
    // Only pointers are copied, so the texts in info must outlive the call. The structure built
    // here is the level 1 form, whatever level is passed, so callers have to pass 1.
    DOC_INFO_1W doc{wide(info->document_name), wide(info->output_file), wide(info->datatype)};
    // The result is the new job's id, or 0 when the job could not be started.
    return StartDocPrinterW(printer, level, reinterpret_cast<LPBYTE>(&doc));
  }
  bool start_page_printer(Handle printer) override { return StartPagePrinter(printer) != FALSE; }
  bool write_printer(Handle printer, const void* data, std::uint32_t size, std::uint32_t* written) override {
    // The count is passed on beside the success flag, so the caller can notice a write that took
    // fewer bytes than it was given.
    DWORD written_dword = 0;
    const BOOL ok = WritePrinter(printer, const_cast<void*>(data), size, &written_dword);
    *written = written_dword;
    return ok != FALSE;
  }
  bool end_page_printer(Handle printer) override { return EndPagePrinter(printer) != FALSE; }
  bool end_doc_printer(Handle printer) override { return EndDocPrinter(printer) != FALSE; }
  bool close_printer(Handle printer) override { return ClosePrinter(printer) != FALSE; }
  bool cancel_job(Handle printer, std::uint32_t job) override {
    // Level 0 without a buffer changes none of the job's settings and only carries the delete
    // command.
    return SetJobW(printer, job, 0, nullptr, JOB_CONTROL_DELETE) != FALSE;
  }
};

void destroy_device_list(HDEVINFO list) { SetupDiDestroyDeviceInfoList(list); }
using DeviceList = Unique<HDEVINFO, destroy_device_list, -1>;
void close_key(HKEY key) { RegCloseKey(key); }
using Key = Unique<HKEY, close_key, -1>;
void close_file(HANDLE file) { CloseHandle(file); }
using File = Unique<HANDLE, close_file, -1>;

// The USB printer driver's device interface (GUID_DEVINTERFACE_USBPRINT), kept here rather than
// instantiated from its header, which would define it in every unit that includes it.
constexpr GUID usb_printer_interface{0x28d78fad, 0x5a12, 0x11d1, {0xae, 0x5b, 0x00, 0x00, 0xf8, 0x03, 0xa8, 0xc2}};

// The USB Monitor's port name of a USB printer interface: the driver keeps the base name ("USB")
// and the number in the interface's registry key; the monitor writes the number with three digits.
std::optional<std::string> usb_port_name(HDEVINFO list, SP_DEVICE_INTERFACE_DATA& interface_data) {
  const Key key(SetupDiOpenDeviceInterfaceRegKey(list, &interface_data, 0, KEY_READ));
  if (!key) return std::nullopt;
  DWORD number = 0, size = sizeof number;
  if (RegGetValueW(key.get(), nullptr, L"Port Number", RRF_RT_REG_DWORD, nullptr, &number, &size) != ERROR_SUCCESS)
    return std::nullopt;
  wchar_t base[32] = L"USB";
  size = sizeof base;
  if (RegGetValueW(key.get(), nullptr, L"Base Name", RRF_RT_REG_SZ, nullptr, base, &size) != ERROR_SUCCESS)
    wcscpy(base, L"USB");
  wchar_t name[48];
  swprintf(name, std::size(name), L"%ls%03lu", base, static_cast<unsigned long>(number));
  return from_wide(name);
}

// Asks the driver for the device's 1284 id, as the port's language monitor would; the device
// itself is not written to. Opened for no reading or writing, so a job the monitor is sending
// does not stand in the way.
std::string usb_device_id_answer(const wchar_t* interface_path) {
  const File device(CreateFileW(interface_path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!device) return {};
  // Larger buffers fail on some devices; a 1284 id is far shorter.
  std::string answer(4094, '\0');
  DWORD got = 0;
  if (!DeviceIoControl(device.get(), IOCTL_USBPRINT_GET_1284_ID, nullptr, 0, answer.data(),
                       static_cast<DWORD>(answer.size()), &got, nullptr))
    return {};
  answer.resize(got);
  return answer;
}

// The instance id of the USB device that the printer interface's device belongs to.
std::string usb_instance_of(DEVINST printer_device) {
  DEVINST usb_device = 0;
  if (CM_Get_Parent(&usb_device, printer_device, 0) != CR_SUCCESS) return {};
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (CM_Get_Device_IDW(usb_device, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
  return from_wide(id);
}

// The ports as the spooler lists them, fetched once per listing, and the Standard TCP/IP monitor's
// settings from the registry, where the monitor keeps them.
class SystemPortSource final : public PortSource {
 public:
  SystemPortSource() {
    DWORD needed = 0, returned = 0;
    EnumPortsW(nullptr, 2, nullptr, 0, &needed, &returned);
    if (needed == 0) return;
    buffer_ = std::make_unique_for_overwrite<BYTE[]>(needed);
    if (!EnumPortsW(nullptr, 2, buffer_.get(), needed, &needed, &returned)) return;
    ports_ = reinterpret_cast<const PORT_INFO_2W*>(buffer_.get());
    count_ = returned;
  }
  std::optional<std::string> monitor_of(std::string_view port) override {
    for (DWORD i = 0; i < count_; ++i)
      if (ports_[i].pPortName != nullptr && from_wide(ports_[i].pPortName) == port)
        return ports_[i].pMonitorName != nullptr ? from_wide(ports_[i].pMonitorName) : std::string();
    return std::nullopt;
  }
  std::optional<TcpPortSettings> tcp_settings(std::string_view port) override {
    const std::wstring key =
        L"SYSTEM\\CurrentControlSet\\Control\\Print\\Monitors\\Standard TCP/IP Port\\Ports\\" + to_wide(port);
    TcpPortSettings settings;
    const auto text = [&](const wchar_t* value) -> std::string {
      DWORD size = 0;
      if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
          size == 0)
        return {};
      std::wstring out(size / sizeof(wchar_t), L'\0');
      if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, out.data(), &size) != ERROR_SUCCESS)
        return {};
      out.resize(wcsnlen(out.c_str(), out.size()));
      return from_wide(out);
    };
    const auto number = [&](const wchar_t* value) -> std::optional<std::uint32_t> {
      DWORD data = 0, size = sizeof data;
      if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size) != ERROR_SUCCESS)
        return std::nullopt;
      return data;
    };
    const auto protocol = number(L"Protocol");
    if (!protocol) return std::nullopt;
    settings.protocol = *protocol;
    settings.port_number = number(L"PortNumber").value_or(0);
    settings.host_name = text(L"HostName");
    settings.ip_address = text(L"IPAddress");
    return settings;
  }
  std::optional<UsbPortDevice> usb_device(std::string_view port) override {
    // Only present devices have an interface: an unplugged printer's port tells nothing.
    const DeviceList list(SetupDiGetClassDevsW(&usb_printer_interface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!list) return std::nullopt;
    const auto same_name = [](std::string_view a, std::string_view b) {
      return std::ranges::equal(a, b, [](char x, char y) { return std::toupper(static_cast<unsigned char>(x)) ==
                                                                  std::toupper(static_cast<unsigned char>(y)); });
    };
    for (DWORD i = 0;; ++i) {
      SP_DEVICE_INTERFACE_DATA interface_data{};
      interface_data.cbSize = sizeof interface_data;
      if (!SetupDiEnumDeviceInterfaces(list.get(), nullptr, &usb_printer_interface, i, &interface_data)) break;
      const auto name = usb_port_name(list.get(), interface_data);
      if (!name || !same_name(*name, port)) continue;
      DWORD needed = 0;
      SetupDiGetDeviceInterfaceDetailW(list.get(), &interface_data, nullptr, 0, &needed, nullptr);
      if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return std::nullopt;
      const auto buffer = std::make_unique_for_overwrite<BYTE[]>(needed);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.get());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      SP_DEVINFO_DATA device{};
      device.cbSize = sizeof device;
      if (!SetupDiGetDeviceInterfaceDetailW(list.get(), &interface_data, detail, needed, nullptr, &device))
        return std::nullopt;
      return UsbPortDevice{usb_device_id_answer(detail->DevicePath), usb_instance_of(device.DevInst)};
    }
    return std::nullopt;
  }

 private:
  // Owns the memory ports_ points into, including the texts its entries refer to, so it must live
  // as long as they are read.
  std::unique_ptr<BYTE[]> buffer_;
  const PORT_INFO_2W* ports_ = nullptr;
  DWORD count_ = 0;
};

}  // namespace

bool system_spooler_lists(std::string_view printer) {
  SystemWinspool spooler;
  return spooler_lists(spooler, printer);
}

// Has to agree with send_print_job below, which returns an id for raw jobs and nullopt for PDF
// ones.
bool job_ids_known(JobKind kind) { return kind == JobKind::raw; }

std::expected<std::vector<std::string>, std::string> system_printers() {
  SystemWinspool spooler;
  return list_printers(spooler);
}

std::expected<void, std::string> send_raw_job(std::string_view printer, std::string_view data) {
  SystemWinspool spooler;
  return print_raw(spooler, printer, data);
}

}  // namespace quorvane::printing

namespace quorvane::printing {

std::expected<std::optional<std::uint32_t>, std::string> send_print_job(const ResourceDirectory& resources,
                                                                        std::string_view printer,
                                                                        const JobDocument& document) {
  // The title is used only for raw jobs, as the helper call takes none, and the fit only for PDF
  // ones.
  if (document.kind == JobKind::raw) {
    SystemWinspool spooler;
    const auto job = send_raw_document(
        spooler, printer, std::string_view(reinterpret_cast<const char*>(document.bytes.data()), document.bytes.size()),
        document.title, document.copies);
    if (!job) return std::unexpected(job.error());
    return *job;
  }
  // The viewer spools the job itself and tells us no job id.
  const auto printed = print_pdf_through_helper(resources, printer, document.bytes, document.copies, document.fit);
  if (!printed) return std::unexpected(printed.error());
  return std::nullopt;
}

std::expected<std::vector<PrinterRecord>, std::string> printer_records(std::optional<std::string_view> printer) {
  constexpr DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, returned = 0;
  EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned);
  std::unique_ptr<BYTE[]> buffer;
  // A printer added between the two queries only makes the buffer grow; ask again, a few times.
  for (int attempt = 0; needed != 0; ++attempt) {
    buffer = std::make_unique_for_overwrite<BYTE[]>(needed);
    if (EnumPrintersW(flags, nullptr, 2, buffer.get(), needed, &needed, &returned)) break;
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || attempt == 3) return std::unexpected("Could not list printers.");
  }
  if (needed == 0) returned = 0;

  const std::string default_name = default_printer();
  SystemPortSource ports;
  std::vector<PrinterRecord> records;
  const auto* infos = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.get());
  for (DWORD i = 0; i < returned; ++i) {
    const PRINTER_INFO_2W& info = infos[i];
    PrinterRecord record;
    record.name = from_wide(info.pPrinterName);
    if (printer && record.name != *printer) continue;
    record.is_default = !default_name.empty() && record.name == default_name;
    record.condition = windows_printer_condition(info.Status, info.Attributes);
    record.accepting_jobs = (info.Status & PRINTER_STATUS_PENDING_DELETION) == 0;
    record.queued_jobs = info.cJobs;
    record.location = non_empty(info.pLocation);
    record.model = non_empty(info.pDriverName);
    auto port = read_port(ports, info.pPortName != nullptr ? from_wide(info.pPortName) : std::string());
    record.connection = port.connection;
    record.device = std::move(port.device);
    record.device.address = std::move(port.address);
    record.raw_endpoint = std::move(port.raw);
    record.id = printer_id(record.device, record.name);
    records.push_back(std::move(record));
  }
  if (printer && records.empty()) return std::unexpected(could_not_find(*printer));
  return records;
}

std::expected<JobLookup, std::string> look_up_job(std::string_view printer, std::uint32_t job) {
  if (!system_spooler_lists(printer)) return std::unexpected(could_not_open(printer));
  const std::wstring name = to_wide(printer);
  PrinterHandle handle;
  if (!OpenPrinterW(const_cast<wchar_t*>(name.c_str()), handle.put(), nullptr))
    return std::unexpected(could_not_open(printer));
  DWORD needed = 0;
  // A spooler that fails without saying why (Wine's, for a job it has handed on) is not taken
  // for one that has no such job.
  SetLastError(ERROR_SUCCESS);
  if (!GetJobW(handle.get(), job, 1, nullptr, 0, &needed) && needed == 0) {
    // The spooler's word for a job number it has no job of (any more); any other failure says
    // nothing about the job.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return JobLookup{JobAnswer::no_such_job, {}};
    return JobLookup{};
  }
  const auto buffer = std::make_unique_for_overwrite<BYTE[]>(needed);
  SetLastError(ERROR_SUCCESS);
  if (!GetJobW(handle.get(), job, 1, buffer.get(), needed, &needed)) {
    // Gone between the two calls.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return JobLookup{JobAnswer::no_such_job, {}};
    return JobLookup{};
  }
  const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.get());
  return JobLookup{JobAnswer::known, windows_job_condition(info->Status)};
}

}  // namespace quorvane::printing
