/*
 * Decodes stored bytes for display, and detects an unedited text by decoding the original again
 * and comparing.
 */
#include "dialogs/text_bytes.h"

#include "platform/qt/text_codec.h"

namespace pw {

QString TextFromBytes(const std::string& bytes) { return platform::DecodeUtf8OrLatin1(bytes); }

std::string BytesFromText(const QString& text, const std::string& original) {
  if (text == TextFromBytes(original)) return original;
  return text.toStdString();
}

}  // namespace pw
