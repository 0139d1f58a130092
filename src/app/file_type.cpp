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

// True when `path` already holds exactly `content`; otherwise writes it whole.
enum class WriteResult { kSame, kWritten, kFailed };
WriteResult WriteIfDifferent(const QString& path, const QByteArray& content) {
  QFile existing(path);
  if (existing.open(QIODevice::ReadOnly) && existing.readAll() == content) return WriteResult::kSame;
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
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    if (folder == user) continue;
    if (QFileInfo::exists(folder + "/applications/" + kDesktopEntryName)) return true;
  }
  return false;
}

void RunTool(const char* tool, const QString& folder) {
  const QString program = QStandardPaths::findExecutable(tool);
  if (!program.isEmpty()) QProcess::startDetached(program, {folder});
}

}  // namespace

FileTypeFiles UserFileTypeFiles() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return {data + "/applications/" + kDesktopEntryName, data + "/mime/packages/" + kMimeName,
          data + "/icons/hicolor/scalable/apps/" + kIconName};
}

QString DesktopEntryText(const QString& program) {
  QStringList lines = QString::fromUtf8(ReadResource(QString(":/desktop/") + kDesktopEntryName))
                          .split('\n');
  for (QString& line : lines) {
    if (line.startsWith("Exec=")) line = "Exec=" + ExecArgument(program) + " %F";
  }
  return lines.join('\n');
}

FileTypeResult RegisterFileType(const QString& program, bool run_tools) {
  if (InstalledForEveryone()) return FileTypeResult::kInstalled;
  // A program path that a desktop entry cannot hold is not registered.
  if (program.isEmpty() || program.contains('\n') || program.contains('\r')) {
    return FileTypeResult::kFailed;
  }
  const FileTypeFiles files = UserFileTypeFiles();
  const WriteResult entry = WriteIfDifferent(files.desktop_entry, DesktopEntryText(program).toUtf8());
  const WriteResult mime =
      WriteIfDifferent(files.mime_type, ReadResource(QString(":/desktop/") + kMimeName));
  const WriteResult icon = WriteIfDifferent(files.icon, ReadResource(":/icons/pagewarden.svg"));
  if (run_tools) {
    if (mime == WriteResult::kWritten) RunTool("update-mime-database", QDir::cleanPath(QFileInfo(files.mime_type).absolutePath() + "/.."));
    if (entry == WriteResult::kWritten) RunTool("update-desktop-database", QFileInfo(files.desktop_entry).absolutePath());
  }
  if (entry == WriteResult::kFailed || mime == WriteResult::kFailed || icon == WriteResult::kFailed) {
    return FileTypeResult::kFailed;
  }
  const bool written = entry == WriteResult::kWritten || mime == WriteResult::kWritten ||
                       icon == WriteResult::kWritten;
  return written ? FileTypeResult::kWritten : FileTypeResult::kUnchanged;
}

}  // namespace pw
