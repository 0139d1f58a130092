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
  if (IsUtf8(value))
    settings_->setValue(Key(section, name), QString::fromUtf8(bytes));
  else
    settings_->setValue(Key(section, name), bytes);
  settings_->sync();
  return settings_->status() == QSettings::NoError;
}

bool QtSettings::SetInt(const std::string& section, const std::string& name, int value) {
  std::lock_guard guard(mutex_);
  settings_->setValue(Key(section, name), value);
  settings_->sync();
  return settings_->status() == QSettings::NoError;
}

std::string QtSettings::FilePath() {
  std::lock_guard guard(mutex_);
  return settings_->fileName().toStdString();
}

}  // namespace pw::platform
