#pragma once
#include <windows.h>

#include <expected>
#include <string>

#include "config/config.hpp"
#include "common/handle.hpp"

namespace quorvane::shell::win32 {

inline void delete_gdi_object(HGDIOBJ object) { DeleteObject(object); }
using UniqueIcon = Unique<HICON, DestroyIcon>;
using UniqueBitmap = Unique<HBITMAP, delete_gdi_object>;

// Builds an icon from straight (not premultiplied) 8-bit RGBA pixels, top row first.
std::expected<UniqueIcon, std::string> icon_from_rgba(const config::Icon& icon);

}  // namespace quorvane::shell::win32
