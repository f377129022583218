#include "shell/win32/pin_dialog.hpp"

#include <string>
#include <vector>

#include "common/text.hpp"

namespace quorvane::shell::win32 {
namespace {

constexpr int message_id = 100;
constexpr int pin_id = 101;
constexpr UINT_PTR tick_timer = 1;

// A dialog template in memory, so the dialog needs no resource script: DLGTEMPLATE, then each
// DLGITEMTEMPLATE on a DWORD boundary, texts as UTF-16 with their terminators.
class Template {
 public:
  Template(const wchar_t* title, short width, short height) {
    const DWORD style = DS_MODALFRAME | DS_CENTER | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    put_dword(style);
    put_dword(WS_EX_TOPMOST);
    count_at_ = words_.size();
    put_word(0);  // the number of items, filled in by add()
    for (short v : {short(0), short(0), width, height}) put_word(static_cast<WORD>(v));
    put_word(0);  // no menu
    put_word(0);  // the default class
    put_text(title);
    put_word(9);  // point size
    put_text(L"Segoe UI");
  }

  void add(WORD id, WORD atom, const wchar_t* text, DWORD style, short x, short y, short w, short h) {
    while (words_.size() % 2) put_word(0);
    put_dword(style | WS_CHILD | WS_VISIBLE);
    put_dword(0);
    for (short v : {x, y, w, h}) put_word(static_cast<WORD>(v));
    put_word(id);
    put_word(0xFFFF);
    put_word(atom);
    put_text(text);
    put_word(0);  // no creation data
    ++words_[count_at_];
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  void put_word(WORD w) { words_.push_back(w); }
  void put_dword(DWORD d) {
    put_word(LOWORD(d));
    put_word(HIWORD(d));
  }
  void put_text(const wchar_t* text) {
    for (; *text; ++text) put_word(static_cast<WORD>(*text));
    put_word(0);
  }

  std::vector<WORD> words_;
  std::size_t count_at_ = 0;
};

struct Asking {
  ExitPinGate* gate = nullptr;
};

HWND shown_dialog = nullptr;

void refresh(HWND dialog, ExitPinGate& gate) {
  const auto view = gate.view(ExitPinGate::Clock::now());
  SetDlgItemTextW(dialog, message_id, to_wide(view.message).c_str());
  HWND pin = GetDlgItem(dialog, pin_id);
  const bool was_enabled = IsWindowEnabled(pin) != FALSE;
  EnableWindow(pin, view.accepts_input);
  EnableWindow(GetDlgItem(dialog, IDOK), view.accepts_input);
  if (view.accepts_input && !was_enabled) SetFocus(pin);
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* asking = reinterpret_cast<Asking*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      asking = reinterpret_cast<Asking*>(lparam);
      shown_dialog = dialog;
      SendDlgItemMessageW(dialog, pin_id, EM_SETLIMITTEXT, 64, 0);
      SetTimer(dialog, tick_timer, 250, nullptr);
      refresh(dialog, *asking->gate);
      SetForegroundWindow(dialog);
      SetFocus(GetDlgItem(dialog, pin_id));
      return FALSE;  // the focus is set here
    case WM_TIMER:
      if (wparam == tick_timer && asking) refresh(dialog, *asking->gate);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK && asking) {
        wchar_t typed[80] = {};
        GetDlgItemTextW(dialog, pin_id, typed, 80);
        std::string pin = from_wide(typed);
        SecureZeroMemory(typed, sizeof typed);
        SetDlgItemTextW(dialog, pin_id, L"");
        if (asking->gate->submit(pin, ExitPinGate::Clock::now()) == ExitPinGate::Outcome::accepted) {
          KillTimer(dialog, tick_timer);
          EndDialog(dialog, IDOK);
        } else {
          refresh(dialog, *asking->gate);
        }
        SecureZeroMemory(pin.data(), pin.size());
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        KillTimer(dialog, tick_timer);
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

bool ask_pin_in_dialog(HWND owner, const std::shared_ptr<ExitPinGate>& gate) {
  // One dialog at a time: a second request while it is shown brings it forward.
  if (shown_dialog && IsWindow(shown_dialog)) {
    SetForegroundWindow(shown_dialog);
    return false;
  }
  Template form(L"Quit quorvane", 200, 74);
  form.add(message_id, 0x0082, L"", SS_LEFT, 8, 8, 184, 20);                                  // static
  form.add(pin_id, 0x0081, L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 8, 30, 184, 14);  // edit
  form.add(IDOK, 0x0080, L"Quit", BS_DEFPUSHBUTTON | WS_TABSTOP, 88, 52, 50, 14);            // button
  form.add(IDCANCEL, 0x0080, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 142, 52, 50, 14);
  Asking asking{gate.get()};
  const INT_PTR answer = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), form.get(), owner, dialog_proc,
                                                 reinterpret_cast<LPARAM>(&asking));
  shown_dialog = nullptr;
  return answer == IDOK;
}

}  // namespace quorvane::shell::win32
