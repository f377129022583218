// The port chooser as a real dialog on the display: the test finds it, reads what it lists and
// clicks its buttons by their window messages, as a person's clicks arrive.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/text.hpp"
#include "shell/win32/chooser.hpp"

namespace quorvane::shell::win32 {
namespace {

using namespace std::chrono_literals;

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring class_of(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The dialog once it is shown: a visible dialog-class window of this process.
HWND wait_for_dialog() {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    HWND found = nullptr;
    EnumWindows(
        [](HWND window, LPARAM out) -> BOOL {
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process != GetCurrentProcessId() || !IsWindowVisible(window) || class_of(window) != L"#32770") return TRUE;
          *reinterpret_cast<HWND*>(out) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    if (found) return found;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// When the dialog was not recognised, every window of this process is closed so the test ends;
// what they were, for the failure's text.
std::string close_every_window() {
  std::wstring seen;
  EnumWindows(
      [](HWND window, LPARAM out) -> BOOL {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != GetCurrentProcessId()) return TRUE;
        *reinterpret_cast<std::wstring*>(out) += L" [" + class_of(window) + L" \"" + text_of(window) + L"\"" +
                                                 (IsWindowVisible(window) ? L" visible]" : L" hidden]");
        PostMessageW(window, WM_CLOSE, 0, 0);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  return seen.empty() ? std::string("no window at all") : from_wide(seen);
}

struct Control {
  HWND window;
  std::wstring text;
  bool radio;
};

std::vector<Control> buttons_of(HWND dialog) {
  std::vector<Control> out;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM list) -> BOOL {
        if (_wcsicmp(class_of(child).c_str(), L"Button") != 0) return TRUE;
        const auto kind = GetWindowLongW(child, GWL_STYLE) & BS_TYPEMASK;
        reinterpret_cast<std::vector<Control>*>(list)->push_back(
            {child, text_of(child), kind == BS_AUTORADIOBUTTON || kind == BS_RADIOBUTTON});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

HWND button_named(const std::vector<Control>& buttons, std::wstring_view text) {
  for (const auto& b : buttons)
    if (b.text == text) return b.window;
  return nullptr;
}

const std::vector<std::string> ports = {"COM3 — usb-Quorvane_Scale_01", "COM5 — Kundenanzeige Kasse 2",
                                        "COM7 — usb-Other_Maker_03"};

// Shows the chooser on this thread while `act` works the dialog from another; what it answered and
// the radio buttons' texts the dialog showed.
struct Outcome {
  std::optional<std::size_t> chosen;
  std::vector<std::wstring> listed;
  std::wstring title;
  std::string windows;  // what was there instead, when no dialog was found
  bool found = false;
};

Outcome choose_while(std::function<void(HWND dialog, const std::vector<Control>& buttons)> act) {
  Outcome outcome;
  std::thread person([&outcome, act] {
    const HWND dialog = wait_for_dialog();
    if (!dialog) {
      outcome.windows = close_every_window();
      return;
    }
    outcome.found = true;
    outcome.title = text_of(dialog);
    const auto buttons = buttons_of(dialog);
    for (const auto& b : buttons)
      if (b.radio) outcome.listed.push_back(b.text);
    act(dialog, buttons);
  });
  outcome.chosen = choose_in_dialog(nullptr, "Choose a serial port", ports);
  person.join();
  return outcome;
}

// OK and Cancel by their command ids, whatever the language of their texts.
HWND button_with_id(const std::vector<Control>& buttons, int id) {
  for (const auto& b : buttons)
    if (!b.radio && GetDlgCtrlID(b.window) == id) return b.window;
  return nullptr;
}

void click(HWND button) {
  ASSERT_NE(button, nullptr);
  SendMessageW(button, BM_CLICK, 0, 0);
}

TEST(PortChooser, ListsEveryPortAndAnswersTheOneClicked) {
  const auto outcome = choose_while([](HWND, const std::vector<Control>& buttons) {
    click(button_named(buttons, to_wide(ports[1])));
    click(button_with_id(buttons, IDOK));
  });
  ASSERT_TRUE(outcome.found) << "the chooser was not shown; the windows were:" << outcome.windows;
  EXPECT_EQ(outcome.title, L"quorvane");
  EXPECT_EQ(outcome.listed, (std::vector<std::wstring>{to_wide(ports[0]), to_wide(ports[1]), to_wide(ports[2])}));
  EXPECT_EQ(outcome.chosen, std::optional<std::size_t>(1));
}

TEST(PortChooser, OkWithoutAClickTakesTheFirstPort) {
  const auto outcome = choose_while([](HWND, const std::vector<Control>& buttons) { click(button_with_id(buttons, IDOK)); });
  ASSERT_TRUE(outcome.found) << outcome.windows;
  EXPECT_EQ(outcome.chosen, std::optional<std::size_t>(0));
}

TEST(PortChooser, CancelledInEachWayAnswersNothing) {
  const std::function<void(HWND, const std::vector<Control>&)> ways[] = {
      [](HWND, const std::vector<Control>& buttons) {
        click(button_named(buttons, to_wide(ports[2])));
        click(button_with_id(buttons, IDCANCEL));
      },
      // The window's close box, or Escape.
      [](HWND dialog, const std::vector<Control>& buttons) {
        click(button_named(buttons, to_wide(ports[2])));
        PostMessageW(dialog, WM_CLOSE, 0, 0);
      },
  };
  for (const auto& way : ways) {
    const auto outcome = choose_while(way);
    ASSERT_TRUE(outcome.found) << outcome.windows;
    EXPECT_EQ(outcome.chosen, std::nullopt);
  }
}

TEST(PortChooser, NothingToChooseShowsNoDialog) { EXPECT_EQ(choose_in_dialog(nullptr, "Choose a serial port", {}), std::nullopt); }

}  // namespace
}  // namespace quorvane::shell::win32
