#include "shell/win32/main_window.hpp"

#include <dwmapi.h>

#include <string_view>
#include <utility>

#include "common/text.hpp"
#include "shell/win32/dpi.hpp"
#include "shell/win32/icon.hpp"

namespace quorvane::shell::win32 {
namespace {

constexpr wchar_t window_class_name[] = L"quorvane-window";
constexpr DWORD window_ex_style = WS_EX_APPWINDOW;

DWORD window_style(const config::WindowConfig& config) {
  DWORD style = WS_OVERLAPPEDWINDOW;
  if (!config.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
  return style;
}

void register_class() {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = window_class_name;
    window_class.lpfnWndProc = DefWindowProcW;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

PhysicalSize size_of(const RECT& rect) { return {rect.right - rect.left, rect.bottom - rect.top}; }
ScreenArea area_of(const RECT& rect) { return {{rect.left, rect.top}, size_of(rect)}; }

bool apps_use_dark_theme() {
  DWORD value = 1, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return false;
  return value == 0;
}

BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  if (auto described = describe_monitor(monitor)) reinterpret_cast<std::vector<Monitor>*>(data)->push_back(*described);
  return TRUE;
}

}  // namespace

std::optional<Monitor> describe_monitor(HMONITOR monitor) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!monitor || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  return Monitor{.name = from_wide(info.szDevice),
                 .area = area_of(info.rcMonitor),
                 .work_area = area_of(info.rcWork),
                 .scale_factor = dpi_of(monitor) / 96.0,
                 .primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0};
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> monitors;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

MainWindow::MainWindow(const config::WindowConfig& config, std::function<void()> destroyed)
    : label_(config.label), config_(config), destroyed_(std::move(destroyed)) {}

std::expected<std::unique_ptr<MainWindow>, std::string> MainWindow::create(const config::WindowConfig& config,
                                                                           const std::optional<config::Icon>& icon,
                                                                           std::function<void()> destroyed) {
  register_class();
  std::unique_ptr<MainWindow> self(new MainWindow(config, std::move(destroyed)));
  HWND window = CreateWindowExW(window_ex_style, window_class_name, to_wide(config.title).c_str(), window_style(config),
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (!window) return std::unexpected("CreateWindowExW failed: error " + std::to_string(GetLastError()));
  self->window_ = window;
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(window_proc));

  if (icon) {
    if (auto made = icon_from_rgba(*icon)) {
      self->icon_ = std::move(*made);
      SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(self->icon_.get()));
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(self->icon_.get()));
    }
  }

  self->follow_system_theme();
  self->place_restored_centred();
  if (config.visible) {
    ShowWindow(window, config.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    UpdateWindow(window);
    if (config.focus) {
      SetForegroundWindow(window);
      SetFocus(window);
    }
  }
  if (config.fullscreen) self->set_fullscreen(true);
  return self;
}

MainWindow::~MainWindow() {
  destroyed_ = nullptr;
  webview_.reset();
  if (window_) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

// The restored size is the configured inner size in logical pixels, centred on the work area of
// the monitor the window opens on.
void MainWindow::place_restored_centred() {
  HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY);
  const UINT dpi = dpi_of(monitor);
  const SIZE client{scale(config_.width > 0 ? config_.width : 800, dpi),
                    scale(config_.height > 0 ? config_.height : 600, dpi)};
  const SIZE outer = outer_size_for(client, window_style(config_), window_ex_style, dpi);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const RECT& work = info.rcWork;
  int x = work.left + ((work.right - work.left) - outer.cx) / 2;
  int y = work.top + ((work.bottom - work.top) - outer.cy) / 2;
  if (!config_.center) x = work.left, y = work.top;
  SetWindowPos(window_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The title bar and frame take the system's light or dark setting for apps, as Explorer's do.
// Windows 10 before 20H1 knows the attribute under its preview number.
void MainWindow::follow_system_theme() {
  constexpr DWORD use_immersive_dark_mode = 20, use_immersive_dark_mode_preview = 19;
  const BOOL dark = apps_use_dark_theme() ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(window_, use_immersive_dark_mode, &dark, sizeof dark)))
    DwmSetWindowAttribute(window_, use_immersive_dark_mode_preview, &dark, sizeof dark);
  dark_frame_ = dark != FALSE;
}

void MainWindow::attach(std::unique_ptr<WebView> webview) { webview_ = std::move(webview); }

std::expected<void, std::string> MainWindow::show() {
  ShowWindow(window_, SW_SHOW);
  return {};
}

std::expected<void, std::string> MainWindow::unminimize() {
  if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
  return {};
}

std::expected<void, std::string> MainWindow::set_focus() {
  if (!IsWindowVisible(window_)) return std::unexpected("the window is hidden");
  SetForegroundWindow(window_);
  SetFocus(window_);
  return {};
}

std::expected<void, std::string> MainWindow::set_fullscreen(bool fullscreen) {
  if (fullscreen == is_fullscreen()) return {};
  const bool visible = IsWindowVisible(window_);
  if (fullscreen) {
    SavedPlacement saved;
    saved.placement.length = sizeof saved.placement;
    if (!GetWindowPlacement(window_, &saved.placement)) return std::unexpected("GetWindowPlacement failed");
    saved.style = GetWindowLongPtrW(window_, GWL_STYLE);
    saved.ex_style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info))
      return std::unexpected("GetMonitorInfoW failed");
    fullscreen_ = saved;
    // Leave maximised first, or Windows keeps the maximised frame around the popup.
    if (IsZoomed(window_) && visible) ShowWindow(window_, SW_SHOWNOACTIVATE);
    SetWindowLongPtrW(window_, GWL_STYLE, (saved.style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
    SetWindowLongPtrW(window_, GWL_EXSTYLE, saved.ex_style & ~(WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE));
    const RECT& area = info.rcMonitor;
    SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
  } else {
    SavedPlacement saved = *fullscreen_;
    fullscreen_.reset();
    SetWindowLongPtrW(window_, GWL_STYLE, saved.style);
    SetWindowLongPtrW(window_, GWL_EXSTYLE, saved.ex_style);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    // A hidden window keeps its place without being shown.
    if (!visible) saved.placement.showCmd = SW_HIDE;
    SetWindowPlacement(window_, &saved.placement);
  }
  if (webview_) webview_->fit_to_parent();
  return {};
}

WindowFacts MainWindow::facts() const {
  RECT outer{}, client{};
  GetWindowRect(window_, &outer);
  GetClientRect(window_, &client);
  POINT client_origin{0, 0};
  ClientToScreen(window_, &client_origin);
  const LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
  const LONG_PTR ex_style = GetWindowLongPtrW(window_, GWL_EXSTYLE);
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(window_)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(GetWindowTextW(window_, title.data(), static_cast<int>(title.size()))));
  return WindowFacts{.title = from_wide(title),
                     .maximized = !is_fullscreen() && IsZoomed(window_) != FALSE,
                     .minimized = IsIconic(window_) != FALSE,
                     .fullscreen = is_fullscreen(),
                     .focused = GetForegroundWindow() == window_,
                     .visible = IsWindowVisible(window_) != FALSE,
                     .decorated = (style & WS_CAPTION) == WS_CAPTION,
                     .resizable = config_.resizable,
                     .maximizable = config_.resizable,
                     .minimizable = true,
                     .closable = true,
                     .enabled = IsWindowEnabled(window_) != FALSE,
                     .always_on_top = (ex_style & WS_EX_TOPMOST) != 0,
                     .inner_size = size_of(client),
                     .outer_size = size_of(outer),
                     .inner_position = {client_origin.x, client_origin.y},
                     .outer_position = {outer.left, outer.top},
                     .scale_factor = dpi_of(window_) / 96.0,
                     .theme = apps_use_dark_theme() ? Theme::dark : Theme::light,
                     .monitor = describe_monitor(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST))};
}

void MainWindow::toggle_maximize() {
  if (config_.resizable && !is_fullscreen()) ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE);
}

LRESULT CALLBACK MainWindow::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT MainWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      if (config_.min_width > 0 || config_.min_height > 0) {
        const UINT dpi = dpi_of(window_);
        const SIZE outer = outer_size_for({scale(config_.min_width, dpi), scale(config_.min_height, dpi)},
                                          window_style(config_), window_ex_style, dpi);
        if (config_.min_width > 0) limits->ptMinTrackSize.x = outer.cx;
        if (config_.min_height > 0) limits->ptMinTrackSize.y = outer.cy;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (webview_) webview_->fit_to_parent();
      break;
    case WM_MOVE:
      if (webview_) webview_->parent_moved();
      break;
    case WM_CLOSE:
      if (may_close_ && !may_close_()) return 0;
      DestroyWindow(window_);
      return 0;
    case WM_SETFOCUS:
      if (webview_) webview_->focus();
      break;
    case WM_SETTINGCHANGE:
      // Sent to every top-level window when the user switches between light and dark.
      if (lparam != 0 && std::wstring_view(reinterpret_cast<const wchar_t*>(lparam)) == L"ImmersiveColorSet")
        follow_system_theme();
      break;
    case WM_DESTROY: {
      webview_.reset();
      SetWindowLongPtrW(std::exchange(window_, nullptr), GWLP_USERDATA, 0);
      // The callback may delete this object: nothing touches it afterwards.
      auto destroyed = std::move(destroyed_);
      if (destroyed) destroyed();
      return 0;
    }
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace quorvane::shell::win32
