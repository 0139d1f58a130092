#pragma once

#include <string>
#include <vector>

#include <QString>

namespace pw {

namespace platform {
class Settings;
}

// The four most recently opened pages files, most recent first, kept in the settings
// section "Vigilon/Recent File List" as File1 to File4. Paths are absolute. UI thread.
class RecentFileList {
 public:
  static constexpr int kSize = 4;
  static constexpr int kDisplayLength = 30;  // characters of a name in the menu

  explicit RecentFileList(platform::Settings& settings);

  void Read();
  void Write();
  // Puts `path` first, dropping an earlier entry of the same path and the oldest beyond four.
  void Add(const std::string& path);
  void Remove(int index);
  const std::vector<std::string>& paths() const { return paths_; }

  // The menu text of entry `index`: a file in `current_directory` by its name alone, any
  // other path shortened to at most 30 characters with "..." in place of folders in the
  // middle.
  QString DisplayName(int index, const QString& current_directory) const;

 private:
  platform::Settings& settings_;
  std::vector<std::string> paths_;
};

// `path` shortened to at most `length` characters: its first folder, "...", and as many of
// its last components as fit; a file name too long on its own is cut at the end.
QString AbbreviatePath(const QString& path, int length);

}  // namespace pw
