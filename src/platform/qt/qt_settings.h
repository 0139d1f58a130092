#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/compat_names.h"
#include "platform/settings.h"

class QSettings;
class QString;
class QVariant;

namespace pw::platform {

// The per-user settings file on QSettings in INI format: organisation "Morvane Corp",
// application "Lumenfair", so $XDG_CONFIG_HOME/Morvane Corp/Lumenfair.conf (~/.config
// when the variable is unset). Sections are groups ("Vigilon", "Vigilon/Recent File List",
// "Settings"). Texts are the engine's bytes: valid UTF-8 is stored as text, anything else
// as a byte array, so a value comes back byte for byte. Every write is flushed to the file
// at once and reports whether that worked; a value the file already holds is not written
// again. Any thread; one lock guards the QSettings.
class QtSettings final : public Settings {
 public:
  static constexpr const char* kOrganization = compat::kSettingsOrganization;
  static constexpr const char* kApplication = compat::kSettingsApplication;

  QtSettings();
  // The INI file at `file_path` in place of the user's; for tests.
  explicit QtSettings(const std::string& file_path);
  ~QtSettings() override;
  QtSettings(const QtSettings&) = delete;
  QtSettings& operator=(const QtSettings&) = delete;

  std::string GetString(const std::string& section, const std::string& name,
                        const std::string& fallback) override;
  int GetInt(const std::string& section, const std::string& name, int fallback) override;
  bool SetString(const std::string& section, const std::string& name,
                 const std::string& value) override;
  bool SetInt(const std::string& section, const std::string& name, int value) override;

  // Where the values are kept.
  std::string FilePath();

 private:
  // Writes `value` under `key` unless the file already holds it. Caller holds mutex_.
  bool Store(const QString& key, const QVariant& value);

  std::mutex mutex_;
  std::unique_ptr<QSettings> settings_;  // Guarded by mutex_.
};

}  // namespace pw::platform
