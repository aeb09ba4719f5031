// UTF-8 <-> wide text. Wide text is wchar_t (UTF-32 here); invalid bytes become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace pw {

std::wstring utf8ToWide(std::string_view s);
std::string wideToUtf8(std::wstring_view s);
// True when s is well-formed UTF-8.
bool isValidUtf8(std::string_view s);
// Decodes one code point at s[i]; advances i; returns U+FFFD (and advances by 1) on a bad sequence.
char32_t decodeUtf8(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t c);

}  // namespace pw
