#include "shell/win32/chooser.hpp"

#include <commctrl.h>

#include "common/text.hpp"
#include "common/win32/handles.hpp"

namespace quorvane::shell::win32 {

std::optional<std::size_t> choose_in_dialog(HWND owner, const std::string& title, const std::vector<std::string>& items) {
  if (items.empty()) return std::nullopt;
  std::vector<std::wstring> texts;
  for (const auto& item : items) texts.push_back(to_wide(item));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (std::size_t i = 0; i < texts.size(); ++i) buttons.push_back({static_cast<int>(100 + i), texts[i].c_str()});
  const std::wstring caption = to_wide(title);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW | TDF_ALLOW_DIALOG_CANCELLATION;
  config.dwCommonButtons = TDCBF_OK_BUTTON | TDCBF_CANCEL_BUTTON;
  config.pszWindowTitle = L"quorvane";
  config.pszMainInstruction = caption.c_str();
  config.cRadioButtons = static_cast<UINT>(buttons.size());
  config.pRadioButtons = buttons.data();
  config.nDefaultRadioButton = 100;
  // Loaded by name so that the manifest's Common Controls 6 is the one bound.
  quorvane::win32::UniqueLibrary comctl(LoadLibraryW(L"comctl32.dll"));
  using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);
  auto task_dialog = quorvane::win32::procedure<TaskDialogIndirectFn>(comctl.get(), "TaskDialogIndirect");
  int button = 0, radio = 0;
  if (!task_dialog || FAILED(task_dialog(&config, &button, &radio, nullptr)) || button != IDOK) return std::nullopt;
  if (radio < 100 || radio >= static_cast<int>(100 + items.size())) return std::nullopt;
  return static_cast<std::size_t>(radio - 100);
}

}  // namespace quorvane::shell::win32
