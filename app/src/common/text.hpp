#pragma once
// Texts are UTF-8 inside the program; these convert at the edge to and from UTF-16.
#include <string>
#include <string_view>

namespace quorvane {

// UTF-8 to UTF-16. Invalid UTF-8 sequences become U+FFFD. The result's c_str() is the
// zero-terminated text a wide Windows call expects.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 to UTF-8. A surrogate that is not part of a valid pair becomes U+FFFD; never fails.
std::string utf16_to_utf8(std::u16string_view text);

// Reads a zero-terminated UTF-16 text (null gives the empty text).
std::string utf16z_to_utf8(const char16_t* text);

#ifdef _WIN32
// wchar_t is 16 bits on Windows: the same conversions for the W functions.
std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
std::string from_wide(const wchar_t* text);
#endif

}  // namespace quorvane
