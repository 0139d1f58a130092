#include "platform/qt/qt_settings.h"

#include <QByteArray>
#include <QSettings>
#include <QStandardPaths>
#include <QString>
#include <QVariant>

#include "platform/qt/text_codec.h"

namespace pw::platform {
namespace {

QString Key(const std::string& section, const std::string& name) {
  return QString::fromUtf8(section.data(), static_cast<qsizetype>(section.size())) + '/' +
         QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

// QSettings would name an INI file "Lumenfair.ini"; the settings file is the ".conf" that
// the desktop's other programs keep in the same folder.
QtSettings::QtSettings()
    : settings_(std::make_unique<QSettings>(
          QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + '/' +
              kOrganization + '/' + kApplication + ".conf",
          QSettings::IniFormat)) {}

QtSettings::QtSettings(const std::string& file_path)
    : settings_(std::make_unique<QSettings>(QString::fromUtf8(file_path.c_str()),
                                            QSettings::IniFormat)) {}

QtSettings::~QtSettings() = default;

std::string QtSettings::GetString(const std::string& section, const std::string& name,
                                  const std::string& fallback) {
  std::lock_guard guard(mutex_);
  const QVariant value = settings_->value(Key(section, name));
  if (!value.isValid()) return fallback;
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray().toStdString();
  if (!value.canConvert<QString>()) return fallback;
  return value.toString().toUtf8().toStdString();
}

int QtSettings::GetInt(const std::string& section, const std::string& name, int fallback) {
  std::lock_guard guard(mutex_);
  const QVariant value = settings_->value(Key(section, name));
  if (!value.isValid()) return fallback;
  bool ok = false;
  const int number = value.toString().trimmed().toInt(&ok);
  return ok ? number : fallback;
}

bool QtSettings::SetString(const std::string& section, const std::string& name,
                           const std::string& value) {
  std::lock_guard guard(mutex_);
  const QByteArray bytes(value.data(), static_cast<qsizetype>(value.size()));
  return Store(Key(section, name),
               IsUtf8(value) ? QVariant(QString::fromUtf8(bytes)) : QVariant(bytes));
}

bool QtSettings::SetInt(const std::string& section, const std::string& name, int value) {
  std::lock_guard guard(mutex_);
  return Store(Key(section, name), value);
}

bool QtSettings::Store(const QString& key, const QVariant& value) {
  // Every write replaces the file and flushes it to disk; a value that is already there
  // (the same LastDocument at each open and save) is not written again. The file is read
  // first, since another program may have changed it.
  settings_->sync();
  const QVariant current = settings_->value(key);
  const bool bytes = value.typeId() == QMetaType::QByteArray;
  const bool same = current.isValid() && (current.typeId() == QMetaType::QByteArray) == bytes &&
                    (bytes ? current.toByteArray() == value.toByteArray()
                           : current.toString() == value.toString());
  if (same) return settings_->status() == QSettings::NoError;
  settings_->setValue(key, value);
  settings_->sync();
  return settings_->status() == QSettings::NoError;
}

std::string QtSettings::FilePath() {
  std::lock_guard guard(mutex_);
  return settings_->fileName().toStdString();
}

}  // namespace pw::platform
