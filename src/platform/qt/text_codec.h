#pragma once

#include <string_view>

#include <QString>

namespace pw::platform {

// The engine's texts are bytes, UTF-8 on this system, but a pages file or a command line
// may hold bytes that are not. Any thread.

// True when `bytes` are well-formed UTF-8.
bool IsUtf8(std::string_view bytes);
// The bytes as text: UTF-8 when they are well-formed, else Latin-1, which maps every byte
// to a character, so nothing is lost or replaced.
QString DecodeUtf8OrLatin1(std::string_view bytes);

}  // namespace pw::platform
