#pragma once

#include <string>

#include <QString>

namespace pw {

// The engine's texts are bytes, UTF-8 on this system. A text that is not valid UTF-8 (a
// description taken from a Latin-1 page) is shown as Latin-1, so no byte of it turns into
// a replacement character.
QString TextFromBytes(const std::string& bytes);

// The bytes to store for an edited text: `original` itself when `text` is what it shows,
// so a field the user left alone writes back exactly the bytes it had; else UTF-8.
std::string BytesFromText(const QString& text, const std::string& original);

}  // namespace pw
