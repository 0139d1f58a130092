#include "dialogs/text_bytes.h"

#include <QStringDecoder>

namespace pw {

QString TextFromBytes(const std::string& bytes) {
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  QString text = utf8.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::string BytesFromText(const QString& text, const std::string& original) {
  if (text == TextFromBytes(original)) return original;
  return text.toStdString();
}

}  // namespace pw
