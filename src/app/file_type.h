#pragma once

#include <QString>

namespace pw {

// The files that make pages files open in this program from the desktop: a desktop entry,
// the shared-mime-info type of "*.vgl" (application/x-vigilon-document, "Vigilon Document")
// and the program icon, for this user under $XDG_DATA_HOME (~/.local/share). Each file the
// registration writes carries a mark (a key of the entry, a comment in the XML), by which it
// knows its own files from those that an install put there.
struct FileTypeFiles {
  QString desktop_entry;  // applications/org.example.pagewarden.desktop
  QString mime_type;      // mime/packages/pagewarden-mime.xml
  QString icon;           // icons/hicolor/scalable/apps/pagewarden.svg
};

FileTypeFiles UserFileTypeFiles();

// The desktop entry that starts `program` (an absolute path) with the files opened.
QString DesktopEntryText(const QString& program);

// What a registration did.
enum class FileTypeResult {
  kWritten,    // at least one file was new or different and has been written
  kUnchanged,  // every file was already as it should be: nothing written
  kInstalled,  // the program is installed for every user: nothing written
  kFailed,     // a file could not be written (the program starts all the same)
};

// Writes each of the files whose content differs, then has the desktop's caches read them
// again (update-mime-database, update-desktop-database, when they exist and `run_tools`).
// Never changes a file that it did not write. Writes nothing when the program is installed:
// for every user (its desktop entry in a system data folder; the user's files it wrote
// earlier are then removed), or for this user (a desktop entry without the mark).
FileTypeResult RegisterFileType(const QString& program, bool run_tools = true);

}  // namespace pw
