#pragma once
#include <windows.h>

#include <string_view>

namespace quorvane::shell::win32 {

inline constexpr std::wstring_view webview2_download_url = L"https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

// Tells the user that the WebView2 Runtime is missing; returns once the dialog is dismissed.
void show_runtime_missing_dialog(HWND owner);

// Whether a clicked link may be opened: only Microsoft's download page, exactly.
bool is_download_link(std::wstring_view href);

}  // namespace quorvane::shell::win32
