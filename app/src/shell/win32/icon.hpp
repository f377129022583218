#pragma once
#include <windows.h>

#include <expected>
#include <string>

#include "config/config.hpp"
#include "shell/win32/handle.hpp"

namespace quorvane::shell::win32 {

// Builds an icon from straight (not premultiplied) 8-bit RGBA pixels, top row first.
std::expected<UniqueIcon, std::string> icon_from_rgba(const config::Icon& icon);

}  // namespace quorvane::shell::win32
