#include <windows.h>
// SetupAPI after windows.h.
#include <setupapi.h>

#include <vector>

#include "common/handle.hpp"
#include "common/text.hpp"
#include "devices/serial/ports.hpp"
#include "devices/serial/windows_ports.hpp"

namespace quorvane::devices::serial {
namespace {

// GUID_DEVINTERFACE_COMPORT; MinGW's ntddser.h, which declares it, needs the driver kit's types.
constexpr GUID com_port_interface{0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

void destroy_list(HDEVINFO list) { SetupDiDestroyDeviceInfoList(list); }
using DeviceList = Unique<HDEVINFO, destroy_list, -1>;
void close_key(HKEY key) { RegCloseKey(key); }
using Key = Unique<HKEY, close_key, -1>;

std::vector<std::string> property_texts(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD size = 0;
  SetupDiGetDeviceRegistryPropertyW(list, &device, property, nullptr, nullptr, 0, &size);
  if (size == 0) return {};
  std::wstring block(size / sizeof(wchar_t) + 2, L'\0');
  if (!SetupDiGetDeviceRegistryPropertyW(list, &device, property, nullptr, reinterpret_cast<BYTE*>(block.data()),
                                         static_cast<DWORD>(block.size() * sizeof(wchar_t)), nullptr))
    return {};
  std::vector<std::string> out;
  for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
    const auto end = block.find(L'\0', at);
    out.push_back(from_wide(std::wstring_view(block).substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

std::string property_text(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
  auto texts = property_texts(list, device, property);
  return texts.empty() ? std::string() : texts.front();
}

std::vector<SetupApiPort> setupapi_ports() {
  std::vector<SetupApiPort> out;
  DeviceList list(SetupDiGetClassDevsW(&com_port_interface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (list.get() == INVALID_HANDLE_VALUE) return out;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(list.get(), index, &device); ++index) {
    SetupApiPort port;
    Key key(SetupDiOpenDevRegKey(list.get(), &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (key.get() == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    if (RegQueryValueExW(key.get(), L"PortName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size) != ERROR_SUCCESS)
      continue;
    port.port_name = from_wide(name);
    port.hardware_ids = property_texts(list.get(), device, SPDRP_HARDWAREID);
    wchar_t instance[512] = {};
    if (SetupDiGetDeviceInstanceIdW(list.get(), &device, instance, 511, nullptr)) port.instance_id = from_wide(instance);
    port.manufacturer = property_text(list.get(), device, SPDRP_MFG);
    port.description = property_text(list.get(), device, SPDRP_FRIENDLYNAME);
    if (port.description.empty()) port.description = property_text(list.get(), device, SPDRP_DEVICEDESC);
    port.location = property_text(list.get(), device, SPDRP_LOCATION_INFORMATION);
    out.push_back(std::move(port));
  }
  return out;
}

std::vector<std::string> dos_device_names() {
  std::wstring names(64 * 1024, L'\0');
  const DWORD length = QueryDosDeviceW(nullptr, names.data(), static_cast<DWORD>(names.size()));
  std::vector<std::string> out;
  for (std::size_t at = 0; at < length && names[at] != L'\0';) {
    const auto end = names.find(L'\0', at);
    out.push_back(from_wide(std::wstring_view(names).substr(at, end - at)));
    at = end + 1;
  }
  // Wine's full listing leaves out ports mapped in the prefix's dosdevices; asked by name, it
  // resolves them.
  for (int number = 1; number <= 64; ++number) {
    const std::wstring name = L"COM" + std::to_wstring(number);
    wchar_t target[512];
    if (QueryDosDeviceW(name.c_str(), target, 512) != 0) out.push_back(from_wide(name));
  }
  return out;
}

}  // namespace

std::vector<PortFacts> system_ports(const std::filesystem::path&) { return windows_ports(setupapi_ports(), dos_device_names()); }

}  // namespace quorvane::devices::serial
