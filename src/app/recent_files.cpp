/*
 * Keeps recently opened paths without duplicates and makes their menu text. Read and Write carry
 * the list between memory and the settings; Add and Remove touch memory alone, so a change lasts
 * only after Write.
 */
#include "app/recent_files.h"

#include <algorithm>

#include <QFileInfo>
#include <QStringList>

#include "dialogs/text_bytes.h"
#include "platform/compat_names.h"
#include "platform/settings.h"

namespace pw {
namespace {

constexpr auto& kSection = compat::kRecentFilesSection;

std::string EntryName(int index) { return "File" + std::to_string(index + 1); }

}  // namespace

RecentFileList::RecentFileList(platform::Settings& settings) : settings_(settings) {}

void RecentFileList::Read() {
  paths_.clear();
  for (int i = 0; i < kSize; ++i) {
    std::string path = settings_.GetString(kSection, EntryName(i), "");
    // Gaps close up and the first of two equal entries wins: a, empty, a, b is read as a, b.
    if (!path.empty() && std::find(paths_.begin(), paths_.end(), path) == paths_.end()) {
      paths_.push_back(std::move(path));
    }
  }
}

void RecentFileList::Write() {
  // An entry that is gone is written empty, which reads as no entry.
  for (int i = 0; i < kSize; ++i) {
    const std::size_t at = static_cast<std::size_t>(i);
    settings_.SetString(kSection, EntryName(i), at < paths_.size() ? paths_[at] : std::string());
  }
}

void RecentFileList::Add(const std::string& path) {
  if (path.empty()) return;
  std::erase(paths_, path);
  paths_.insert(paths_.begin(), path);
  if (paths_.size() > static_cast<std::size_t>(kSize)) paths_.resize(kSize);
}

void RecentFileList::Remove(int index) {
  if (index >= 0 && index < static_cast<int>(paths_.size())) paths_.erase(paths_.begin() + index);
}

QString RecentFileList::DisplayName(int index, const QString& current_directory) const {
  // Unlike Remove, this does not check the index: it must be below the number of paths.
  const QString path = TextFromBytes(paths_[static_cast<std::size_t>(index)]);
  const QFileInfo info(path);
  // Compared as text, so a current directory spelled differently, say with a slash at its end,
  // does not match.
  if (!current_directory.isEmpty() && info.absolutePath() == current_directory) {
    return AbbreviatePath(info.fileName(), kDisplayLength);
  }
  return AbbreviatePath(path, kDisplayLength);
}

// At length 30, "/home/me/projects/web/lists/pages.pw" becomes "/home/.../web/lists/pages.pw", 28
// characters; "/projects" would make it 37.
QString AbbreviatePath(const QString& path, int length) {
  if (path.size() <= length) return path;
  const QString dots = "...";
  QStringList parts = path.split('/');
  const QString name = parts.takeLast();
  QString tail = "/" + name;
  if (dots.size() + tail.size() > length)
    return name.left(std::max<qsizetype>(0, length - 3)) + dots;
  // The first folder of an absolute path ("/home/") stays when it fits beside the name.
  QString head = parts.size() >= 2 && parts[0].isEmpty() ? "/" + parts[1] + "/" : QString();
  if (head.size() + dots.size() + tail.size() > length) head.clear();
  // With a head, parts 0 (empty) and 1 are already in it, so the loop must stop before them.
  const qsizetype first_kept = head.isEmpty() ? 0 : 2;
  for (qsizetype i = parts.size() - 1; i >= first_kept; --i) {
    const QString longer = "/" + parts[i] + tail;
    // Stops at the first folder that does not fit, so those kept run unbroken up to the file name.
    if (head.size() + dots.size() + longer.size() > length) break;
    tail = longer;
  }
  return head + dots + tail;
}

}  // namespace pw
