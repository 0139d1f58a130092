/*
 * Decodes bytes as UTF-8 in one helper, whose error flag gives the validity answer or selects
 * Latin-1.
 */
#include "platform/qt/text_codec.h"

#include <QByteArrayView>
#include <QStringDecoder>

namespace pw::platform {
namespace {

// The text and whether the bytes decoded without an error.
QString DecodeUtf8(std::string_view bytes, bool* ok) {
  // Stateless makes a sequence cut off at the end, such as a lone 0xC3, an error.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // Decoding happens on the conversion to QString, so hasError has its answer only afterwards.
  QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  *ok = !decoder.hasError();
  return text;
}

}  // namespace

bool IsUtf8(std::string_view bytes) {
  bool ok = false;
  DecodeUtf8(bytes, &ok);
  return ok;
}

QString DecodeUtf8OrLatin1(std::string_view bytes) {
  bool ok = false;
  QString text = DecodeUtf8(bytes, &ok);
  if (ok) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace pw::platform
