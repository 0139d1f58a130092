#include "app/file_type.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "platform/files.h"

namespace pw {
namespace {

constexpr char kDesktopEntryName[] = "org.example.pagewarden.desktop";
constexpr char kMimeName[] = "pagewarden-mime.xml";
constexpr char kIconName[] = "pagewarden.svg";
// What marks the files that the registration writes, so that it changes or removes only
// those: an install for this user alone (cmake --install --prefix ~/.local) puts files of
// the same names in the same folders, and they must stay as installed.
constexpr char kEntryMark[] = "X-Pagewarden-Registered-For-User=true";
constexpr char kXmlMark[] = "<!-- Registered for this user by pagewarden at its start. -->";

QByteArray ReadResource(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One argument of an Exec line: quoted when it holds a character the line reserves, with
// the characters that stay special inside quotes escaped; "%" doubled.
QString ExecArgument(const QString& argument) {
  static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
  bool quote = false;
  for (const QChar c : argument) quote = quote || kReserved.contains(c);
  QString text;
  for (const QChar c : argument) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) text += '\\';
    text += c;
  }
  text.replace('%', "%%");
  if (quote) text = '"' + text + '"';
  // The desktop entry's own escape of a backslash in any value.
  text.replace('\\', "\\\\");
  return text;
}

// `xml` with the mark on a line of its own after its declaration.
QByteArray MarkedXml(QByteArray xml) {
  const qsizetype declaration_end = xml.startsWith("<?xml") ? xml.indexOf('\n') + 1 : 0;
  xml.insert(declaration_end, QByteArray(kXmlMark) + '\n');
  return xml;
}

bool IsMarked(const QByteArray& content) {
  return content.contains(kXmlMark) || content.split('\n').contains(kEntryMark);
}

enum class WriteResult { kSame, kWritten, kFailed, kNotOurs };
// Writes `content` to `path` unless the file there holds it already, or is a file that the
// registration did not write (left as it is).
WriteResult WriteIfDifferent(const QString& path, const QByteArray& content) {
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly)) {
    const QByteArray old = existing.readAll();
    if (old == content) return WriteResult::kSame;
    if (!IsMarked(old)) return WriteResult::kNotOurs;
  } else if (existing.exists()) {
    return WriteResult::kNotOurs;  // unreadable: not a file of ours
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return WriteResult::kFailed;
  const std::string name = QFile::encodeName(path).toStdString();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content.constData());
  return platform::ReplaceFileAtomically(name, {bytes, static_cast<std::size_t>(content.size())})
             ? WriteResult::kWritten
             : WriteResult::kFailed;
}

// The system-wide data folders hold the desktop entry when the program is installed.
bool InstalledForEveryone() {
  const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  for (const QString& folder :
       QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    if (folder == user) continue;
    if (QFileInfo::exists(folder + "/applications/" + kDesktopEntryName)) return true;
  }
  return false;
}

void RunTool(const char* tool, const QString& folder) {
  const QString program = QStandardPaths::findExecutable(tool);
  if (!program.isEmpty()) QProcess::startDetached(program, {folder});
}

QString MimeFolder(const FileTypeFiles& files) {
  return QDir::cleanPath(QFileInfo(files.mime_type).absolutePath() + "/..");
}

QString EntryFolder(const FileTypeFiles& files) {
  return QFileInfo(files.desktop_entry).absolutePath();
}

// Removes the user's files that an earlier registration wrote: with the program installed
// for everyone they would only hide the installed ones (and may name a program that is
// gone).
void RemoveOwnFiles(const FileTypeFiles& files, bool run_tools) {
  bool entry_removed = false;
  bool mime_removed = false;
  for (const QString& path : {files.desktop_entry, files.mime_type, files.icon}) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !IsMarked(file.readAll())) continue;
    file.close();
    if (!file.remove()) continue;
    entry_removed = entry_removed || path == files.desktop_entry;
    mime_removed = mime_removed || path == files.mime_type;
  }
  if (!run_tools) return;
  if (mime_removed) RunTool("update-mime-database", MimeFolder(files));
  if (entry_removed) RunTool("update-desktop-database", EntryFolder(files));
}

}  // namespace

FileTypeFiles UserFileTypeFiles() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return {data + "/applications/" + kDesktopEntryName, data + "/mime/packages/" + kMimeName,
          data + "/icons/hicolor/scalable/apps/" + kIconName};
}

QString DesktopEntryText(const QString& program) {
  QStringList lines =
      QString::fromUtf8(ReadResource(QString(":/desktop/") + kDesktopEntryName)).split('\n');
  for (QString& line : lines) {
    if (line.startsWith("Exec=")) line = "Exec=" + ExecArgument(program) + " %F";
  }
  // The entry has one group; the mark goes at its end, before the final line end.
  lines.insert(!lines.isEmpty() && lines.back().isEmpty() ? lines.size() - 1 : lines.size(),
               QString::fromUtf8(kEntryMark));
  return lines.join('\n');
}

FileTypeResult RegisterFileType(const QString& program, bool run_tools) {
  const FileTypeFiles files = UserFileTypeFiles();
  if (InstalledForEveryone()) {
    RemoveOwnFiles(files, run_tools);
    return FileTypeResult::kInstalled;
  }
  // A desktop entry of ours that the registration did not write: the program is installed
  // for this user, with its files.
  QFile user_entry(files.desktop_entry);
  if (user_entry.exists() &&
      !(user_entry.open(QIODevice::ReadOnly) && IsMarked(user_entry.readAll()))) {
    return FileTypeResult::kInstalled;
  }
  // A program path that a desktop entry cannot hold is not registered.
  if (program.isEmpty() || program.contains('\n') || program.contains('\r')) {
    return FileTypeResult::kFailed;
  }
  const WriteResult entry =
      WriteIfDifferent(files.desktop_entry, DesktopEntryText(program).toUtf8());
  const WriteResult mime =
      WriteIfDifferent(files.mime_type, MarkedXml(ReadResource(QString(":/desktop/") + kMimeName)));
  const WriteResult icon =
      WriteIfDifferent(files.icon, MarkedXml(ReadResource(":/icons/pagewarden.svg")));
  if (run_tools) {
    if (mime == WriteResult::kWritten) RunTool("update-mime-database", MimeFolder(files));
    if (entry == WriteResult::kWritten) RunTool("update-desktop-database", EntryFolder(files));
  }
  if (entry == WriteResult::kFailed || mime == WriteResult::kFailed ||
      icon == WriteResult::kFailed) {
    return FileTypeResult::kFailed;
  }
  const bool written = entry == WriteResult::kWritten || mime == WriteResult::kWritten ||
                       icon == WriteResult::kWritten;
  return written ? FileTypeResult::kWritten : FileTypeResult::kUnchanged;
}

}  // namespace pw
