#include "shell/win32/tray.hpp"

#include <shellapi.h>
#include <windowsx.h>

#include "common/text.hpp"
#include "shell/win32/icon.hpp"

namespace quorvane::shell::win32 {
namespace {

constexpr wchar_t tray_class[] = L"quorvane-tray";
constexpr UINT callback_message = WM_APP + 10;
constexpr UINT icon_uid = 1;
constexpr UINT_PTR leave_timer = 1;
constexpr UINT first_command = 1;

UINT taskbar_created_message() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

NOTIFYICONDATAW icon_data(HWND window) {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = icon_uid;
  return data;
}

Rect to_rect(const RECT& rect) {
  return {static_cast<double>(rect.left), static_cast<double>(rect.top), static_cast<double>(rect.right - rect.left),
          static_cast<double>(rect.bottom - rect.top)};
}

}  // namespace

void remove_tray_icon(HWND window) {
  auto data = icon_data(window);
  Shell_NotifyIconW(NIM_DELETE, &data);
}

bool taskbar_present() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

Tray::Tray(App app, TrayIcon icon) : app_(std::move(app)), icon_(std::move(icon)) {}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(App app, TrayIcon icon) {
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = tray_class;
    return RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
  std::unique_ptr<Tray> self(new Tray(std::move(app), std::move(icon)));

  self->menu_.reset(CreatePopupMenu());
  if (!self->menu_) return std::unexpected("CreatePopupMenu failed");
  UINT command = first_command;
  for (const auto& item : self->icon_.menu) {
    std::wstring text = to_wide(item.label);
    if (item.accelerator && !item.accelerator->empty()) text += L"\t" + to_wide(*item.accelerator);
    UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
    if (!AppendMenuW(self->menu_.get(), flags, command++, text.c_str()))
      return std::unexpected("AppendMenuW failed for the item " + item.id);
  }

  if (self->icon_.icon) {
    // A picture that cannot be used leaves the icon without one.
    if (auto picture = icon_from_rgba(*self->icon_.icon)) self->picture_ = std::move(*picture);
  }

  // A hidden top-level window, since "TaskbarCreated" is only broadcast to those.
  self->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, tray_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
  if (!self->window_) return std::unexpected("CreateWindowExW failed for the tray icon");
  SetWindowLongPtrW(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
  taskbar_created_message();

  // Without a running taskbar the icon appears when it announces itself with "TaskbarCreated".
  if (!self->add_icon() && taskbar_present()) return std::unexpected("Shell_NotifyIconW could not add the tray icon");
  return self;
}

Tray::~Tray() {
  if (window_) {
    if (added_) remove_tray_icon(window_);
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
}

bool Tray::add_icon() {
  auto data = icon_data(window_);
  data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (picture_ ? NIF_ICON : 0);
  data.uCallbackMessage = callback_message;
  data.hIcon = picture_.get();
  const std::wstring tip = to_wide(icon_.tooltip).substr(0, std::size(data.szTip) - 1);
  tip.copy(data.szTip, tip.size());
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (added_) {
    data.uVersion = NOTIFYICON_VERSION_4;
    Shell_NotifyIconW(NIM_SETVERSION, &data);
  }
  return added_;
}

bool Tray::set_tooltip(std::string tooltip) {
  icon_.tooltip = std::move(tooltip);
  if (!added_) return add_icon();
  auto data = icon_data(window_);
  data.uFlags = NIF_TIP | NIF_SHOWTIP;
  const std::wstring tip = to_wide(icon_.tooltip).substr(0, std::size(data.szTip) - 1);
  tip.copy(data.szTip, tip.size());
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

std::optional<RECT> Tray::icon_rect() const {
  NOTIFYICONIDENTIFIER identifier{};
  identifier.cbSize = sizeof identifier;
  identifier.hWnd = window_;
  identifier.uID = icon_uid;
  RECT rect{};
  if (FAILED(Shell_NotifyIconGetRect(&identifier, &rect))) return std::nullopt;
  return rect;
}

void Tray::deliver(TrayEvent event) {
  if (auto rect = icon_rect()) event.icon = to_rect(*rect);
  if (icon_.on_tray) icon_.on_tray(app_, event);
}

void Tray::show_menu(POINT anchor) {
  // The menu only closes on a click elsewhere if our window is in the foreground.
  SetForegroundWindow(window_);
  const UINT chosen = static_cast<UINT>(TrackPopupMenu(menu_.get(), TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY,
                                                       anchor.x, anchor.y, 0, window_, nullptr));
  PostMessageW(window_, WM_NULL, 0, 0);
  if (chosen < first_command || chosen >= first_command + icon_.menu.size()) return;
  const std::string id = icon_.menu[chosen - first_command].id;
  if (icon_.on_menu) icon_.on_menu(app_, id);
}

void Tray::on_notification(UINT event, POINT anchor) {
  TrayEvent tray_event;
  tray_event.x = anchor.x;
  tray_event.y = anchor.y;
  auto click = [&](TrayEvent::Kind kind, TrayEvent::Button button, TrayEvent::ButtonState state) {
    tray_event.kind = kind;
    tray_event.button = button;
    tray_event.state = state;
    deliver(tray_event);
  };
  using Kind = TrayEvent::Kind;
  using Button = TrayEvent::Button;
  using State = TrayEvent::ButtonState;
  switch (event) {
    case WM_LBUTTONDOWN: click(Kind::click, Button::left, State::pressed); break;
    case WM_LBUTTONUP:
      click(Kind::click, Button::left, State::released);
      if (icon_.menu_on_left_click) show_menu(anchor);
      break;
    case WM_RBUTTONDOWN: click(Kind::click, Button::right, State::pressed); break;
    case WM_RBUTTONUP: click(Kind::click, Button::right, State::released); break;
    case WM_MBUTTONDOWN: click(Kind::click, Button::middle, State::pressed); break;
    case WM_MBUTTONUP: click(Kind::click, Button::middle, State::released); break;
    case WM_LBUTTONDBLCLK: click(Kind::double_click, Button::left, State::released); break;
    case WM_RBUTTONDBLCLK: click(Kind::double_click, Button::right, State::released); break;
    case WM_MBUTTONDBLCLK: click(Kind::double_click, Button::middle, State::released); break;
    case WM_CONTEXTMENU: show_menu(anchor); break;
    case WM_MOUSEMOVE:
      if (!pointer_inside_) {
        pointer_inside_ = true;
        tray_event.kind = Kind::enter;
        deliver(tray_event);
        // The notification area reports no leaving, so the pointer is watched until it does.
        SetTimer(window_, leave_timer, 100, nullptr);
      }
      tray_event.kind = Kind::move;
      deliver(tray_event);
      break;
    default: break;
  }
}

LRESULT CALLBACK Tray::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Tray*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Tray::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == callback_message) {
    // NOTIFYICON_VERSION_4: the event in the low word of lParam, the anchor point in wParam.
    on_notification(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
    return 0;
  }
  if (message == taskbar_created_message() && message != 0) {
    add_icon();
    return 0;
  }
  if (message == WM_TIMER && wparam == leave_timer) {
    POINT cursor{};
    auto rect = icon_rect();
    if (!GetCursorPos(&cursor) || !rect || !PtInRect(&*rect, cursor)) {
      KillTimer(window_, leave_timer);
      pointer_inside_ = false;
      TrayEvent event;
      event.kind = TrayEvent::Kind::leave;
      event.x = cursor.x;
      event.y = cursor.y;
      deliver(event);
    }
    return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace quorvane::shell::win32
