#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace pw::platform {

// Per-user settings, read and written as text or integers by section and value name
// ("Vigilon", "LastDocument"). Reads return the default when the value is missing or
// not of the asked type. Implementations may be used from any thread.
class Settings {
 public:
  virtual ~Settings() = default;
  virtual std::string GetString(const std::string& section, const std::string& name,
                                const std::string& fallback) = 0;
  virtual int GetInt(const std::string& section, const std::string& name, int fallback) = 0;
  // Return false when the value could not be written.
  virtual bool SetString(const std::string& section, const std::string& name,
                         const std::string& value) = 0;
  virtual bool SetInt(const std::string& section, const std::string& name, int value) = 0;
};

// Settings kept in memory only: what the tests use, and the fallback when no settings
// file can be had.
class MemorySettings final : public Settings {
 public:
  std::string GetString(const std::string& section, const std::string& name,
                        const std::string& fallback) override;
  int GetInt(const std::string& section, const std::string& name, int fallback) override;
  bool SetString(const std::string& section, const std::string& name,
                 const std::string& value) override;
  bool SetInt(const std::string& section, const std::string& name, int value) override;

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> values_;  // Guarded by mutex_.
};

}  // namespace pw::platform
