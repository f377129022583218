#include <windows.h>

#include "common/text.hpp"
#include "config/policies.hpp"

namespace quorvane::config {
namespace {

constexpr const wchar_t* policy_key = L"SOFTWARE\\Policies\\quorvane";

std::string hive_name(RegistryHive hive) {
  return hive == RegistryHive::machine ? "HKLM" : "HKCU";
}

// Only a key or value that does not exist is no policy; anything else may hide one.
RegistryValue read_failure(LSTATUS status, RegistryHive hive) {
  if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) return std::optional<RawValue>{};
  return std::unexpected(hive_name(hive) + "\\SOFTWARE\\Policies\\quorvane: error " + std::to_string(status));
}

RegistryValue registry_value(RegistryHive hive, std::string_view name) {
  const HKEY root = hive == RegistryHive::machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring value_name = to_wide(name);
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS status = RegGetValueW(root, policy_key, value_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return read_failure(status, hive);
  if (type == REG_DWORD || type == REG_QWORD) {
    std::uint64_t number = 0;
    DWORD number_size = sizeof number;
    status = RegGetValueW(root, policy_key, value_name.c_str(), RRF_RT_DWORD | RRF_RT_QWORD | RRF_ZEROONFAILURE,
                          nullptr, &number, &number_size);
    if (status != ERROR_SUCCESS) return read_failure(status, hive);
    return static_cast<std::int64_t>(type == REG_DWORD ? static_cast<std::uint32_t>(number) : number);
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    DWORD text_size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    status = RegGetValueW(root, policy_key, value_name.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                          nullptr, text.data(), &text_size);
    if (status != ERROR_SUCCESS) return read_failure(status, hive);
    text.resize(wcsnlen(text.c_str(), text.size()));
    return from_wide(text);
  }
  if (type == REG_MULTI_SZ) {
    std::wstring block(size / sizeof(wchar_t) + 2, L'\0');
    DWORD block_size = static_cast<DWORD>(block.size() * sizeof(wchar_t));
    if (RegGetValueW(root, policy_key, value_name.c_str(), RRF_RT_REG_MULTI_SZ, nullptr, block.data(), &block_size) !=
        ERROR_SUCCESS) {
      return {};
    }
    // Texts end at their zero; an empty text ends the list.
    std::vector<std::string> texts;
    for (std::size_t at = 0; at < block.size() && block[at] != L'\0';) {
      const auto end = block.find(L'\0', at);
      texts.push_back(from_wide(std::wstring_view(block).substr(at, end - at)));
      at = end + 1;
    }
    return texts;
  }
  // Kept so that the parser names it as unusable rather than passing over it in silence.
  return "(a registry value of type " + std::to_string(type) + ")";
}

}  // namespace

PolicyReading load_policies(const EndpointHosts& hosts) {
  return read_registry_policies(registry_value, hosts);
}

}  // namespace quorvane::config
