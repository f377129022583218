#include "shell/win32/runtime_missing_dialog.hpp"

#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "common/win32/handles.hpp"

namespace quorvane::shell::win32 {
namespace {

using quorvane::win32::procedure;
using quorvane::win32::UniqueLibrary;

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    const auto* href = reinterpret_cast<const wchar_t*>(lparam);
    if (href && is_download_link(href))
      ShellExecuteW(nullptr, L"open", std::wstring(webview2_download_url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  }
  return S_OK;
}

}  // namespace

bool is_download_link(std::wstring_view href) { return href == webview2_download_url; }

void show_runtime_missing_dialog(HWND owner) {
  const std::wstring url(webview2_download_url);
  const std::wstring content =
      L"Could not find the WebView2 Runtime.\n\n"
      L"Make sure it is installed or download it from <A HREF=\"" + url + L"\">" + url + L"</A>\n\n"
      L"You may have it installed on another user account, but it is not available for this one.";

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_ENABLE_HYPERLINKS | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.dwCommonButtons = TDCBF_OK_BUTTON;
  config.pszWindowTitle = L"Error";
  config.pszMainIcon = TD_ERROR_ICON;
  config.pszContent = content.c_str();
  config.pfCallback = on_dialog_event;

  // Loaded by name so that the manifest's Common Controls 6 is the one bound.
  UniqueLibrary comctl(LoadLibraryW(L"comctl32.dll"));
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  auto task_dialog = procedure<TaskDialogIndirectFn>(comctl.get(), "TaskDialogIndirect");
  if (task_dialog && SUCCEEDED(task_dialog(&config, nullptr, nullptr, nullptr))) return;

  // Without Common Controls 6 the same words still reach the user, without the link.
  const std::wstring plain = L"Could not find the WebView2 Runtime.\n\nMake sure it is installed or download it from " +
                             url + L"\n\nYou may have it installed on another user account, but it is not available for this one.";
  MessageBoxW(owner, plain.c_str(), L"Error", MB_OK | MB_ICONERROR);
}

}  // namespace quorvane::shell::win32
