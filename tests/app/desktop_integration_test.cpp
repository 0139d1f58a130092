#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include "app/file_type.h"
#include "app_fixture.h"

namespace pw::test {
namespace {

using ::testing::HasSubstr;

QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString ExecLine(const QString& entry) {
  for (const QString& line : entry.split('\n')) {
    if (line.startsWith("Exec=")) return line;
  }
  return QString();
}

// The program's path goes into the entry's Exec line as one argument, whatever it holds.
TEST(FileType, ExecLineQuotesTheProgram) {
  const struct {
    const char* program;
    const char* exec;
  } cases[] = {
      {"/usr/bin/pagewarden", "Exec=/usr/bin/pagewarden %F"},
      {"/home/ann/my programs/pagewarden", "Exec=\"/home/ann/my programs/pagewarden\" %F"},
      {"/opt/100%/pagewarden", "Exec=/opt/100%%/pagewarden %F"},
      {"/opt/a\"b$c/pagewarden", "Exec=\"/opt/a\\\\\"b\\\\$c/pagewarden\" %F"},
      {"/opt/back\\slash/pagewarden", "Exec=\"/opt/back\\\\\\\\slash/pagewarden\" %F"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(ExecLine(DesktopEntryText(c.program)).toStdString(), c.exec);
  }
  const QString entry = DesktopEntryText("/usr/bin/pagewarden");
  EXPECT_THAT(entry.toStdString(), HasSubstr("MimeType=application/x-vigilon-document;"));
  EXPECT_THAT(entry.toStdString(), HasSubstr("Icon=pagewarden"));
}

// The files are written when missing or different, and only then; with the program
// installed for everyone nothing is written at all.
TEST(FileType, WrittenOnceAndOnlyWhenNeeded) {
  const FileTypeFiles files = UserFileTypeFiles();
  const QString data = QString::fromUtf8(std::getenv("XDG_DATA_HOME"));
  ASSERT_TRUE(files.desktop_entry.startsWith(data));
  const QString program = "/home/ann/my programs/pagewarden";

  EXPECT_EQ(RegisterFileType(program, false), FileTypeResult::kWritten);
  EXPECT_EQ(ExecLine(QString::fromUtf8(Contents(files.desktop_entry))),
            "Exec=\"/home/ann/my programs/pagewarden\" %F");
  EXPECT_THAT(Contents(files.mime_type).toStdString(), HasSubstr("<glob pattern=\"*.vgl\"/>"));
  EXPECT_THAT(Contents(files.mime_type).toStdString(),
              HasSubstr("<comment>Vigilon Document</comment>"));
  EXPECT_THAT(Contents(files.icon).toStdString(), HasSubstr("<svg"));

  // An old time on each file shows whether the next start rewrites it.
  const QDateTime old = QDateTime::fromSecsSinceEpoch(1000000000);
  for (const QString& path : {files.desktop_entry, files.mime_type, files.icon}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
  }
  EXPECT_EQ(RegisterFileType(program, false), FileTypeResult::kUnchanged);
  for (const QString& path : {files.desktop_entry, files.mime_type, files.icon}) {
    EXPECT_EQ(QFileInfo(path).lastModified(), old) << path.toStdString();
  }

  // The program moved: only the desktop entry changes.
  EXPECT_EQ(RegisterFileType("/usr/local/bin/pagewarden", false), FileTypeResult::kWritten);
  EXPECT_NE(QFileInfo(files.desktop_entry).lastModified(), old);
  EXPECT_EQ(QFileInfo(files.mime_type).lastModified(), old);

  // Installed for every user: the system's files serve, nothing of the user's is written.
  const QString system = QString::fromUtf8(std::getenv("XDG_DATA_DIRS"));
  std::filesystem::create_directories((system + "/applications").toStdString());
  QFile installed(system + "/applications/org.example.pagewarden.desktop");
  ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
  installed.close();
  QFile::remove(files.desktop_entry);
  EXPECT_EQ(RegisterFileType(program, false), FileTypeResult::kInstalled);
  EXPECT_FALSE(QFileInfo::exists(files.desktop_entry));
  QFile::remove(installed.fileName());
}

QByteArray Installed(const char* name) {
  return QByteArray("<!-- ") + name + " as an install for this user put it -->\n";
}

void WriteAs(const QString& path, const QByteArray& content) {
  std::filesystem::create_directories(QFileInfo(path).absolutePath().toStdString());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// The registration knows its own files: it never changes or removes one that it did not
// write, such as those of an install for this user alone (cmake --install --prefix
// ~/.local), whichever program starts; and once the program is installed for everyone it
// removes only its own.
TEST(FileType, LeavesFilesItDidNotWrite) {
  const FileTypeFiles files = UserFileTypeFiles();
  for (const QString& path : {files.desktop_entry, files.mime_type, files.icon})
    QFile::remove(path);
  const QByteArray entry =
      "[Desktop Entry]\nType=Application\nName=Pagewarden\n"
      "Exec=/home/ann/.local/bin/pagewarden %F\n";
  WriteAs(files.desktop_entry, entry);
  WriteAs(files.mime_type, Installed("mime"));
  WriteAs(files.icon, Installed("icon"));
  EXPECT_EQ(RegisterFileType("/home/ann/src/pagewarden/build/pagewarden", false),
            FileTypeResult::kInstalled);
  EXPECT_EQ(Contents(files.desktop_entry), entry);
  EXPECT_EQ(Contents(files.mime_type), Installed("mime"));
  EXPECT_EQ(Contents(files.icon), Installed("icon"));

  // Without that entry the registration writes its own, and still leaves the others.
  QFile::remove(files.desktop_entry);
  EXPECT_EQ(RegisterFileType("/usr/local/bin/pagewarden", false), FileTypeResult::kWritten);
  EXPECT_EQ(ExecLine(QString::fromUtf8(Contents(files.desktop_entry))),
            "Exec=/usr/local/bin/pagewarden %F");
  EXPECT_EQ(Contents(files.mime_type), Installed("mime"));
  EXPECT_EQ(Contents(files.icon), Installed("icon"));

  // Installed for everyone: the user's own entry would hide the installed one and goes.
  const QString system = QString::fromUtf8(std::getenv("XDG_DATA_DIRS"));
  const QString installed = system + "/applications/org.example.pagewarden.desktop";
  WriteAs(installed, entry);
  EXPECT_EQ(RegisterFileType("/usr/local/bin/pagewarden", false), FileTypeResult::kInstalled);
  EXPECT_FALSE(QFileInfo::exists(files.desktop_entry));
  EXPECT_EQ(Contents(files.mime_type), Installed("mime"));
  EXPECT_EQ(Contents(files.icon), Installed("icon"));
  QFile::remove(installed);
  for (const QString& path : {files.mime_type, files.icon}) QFile::remove(path);
}

// The real program, started twice: the second start hands its file to the first and ends
// with 0; a socket left by a killed program does not stop the next start.
class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() {
    for (const char* name :
         {"home", "config", "data", "system-data", "runtime", "work", "empty", "reads"}) {
      std::filesystem::create_directory(root_.File(name));
    }
    std::filesystem::permissions(root_.File("runtime"), std::filesystem::perms::owner_all);
    environment_.insert("HOME", QString::fromStdString(root_.File("home")));
    environment_.insert("XDG_CONFIG_HOME", QString::fromStdString(root_.File("config")));
    environment_.insert("XDG_DATA_HOME", QString::fromStdString(root_.File("data")));
    environment_.insert("XDG_DATA_DIRS", QString::fromStdString(root_.File("system-data")));
    environment_.insert("XDG_RUNTIME_DIR", QString::fromStdString(root_.File("runtime")));
    environment_.insert("QT_QPA_PLATFORM", "offscreen");
    // No update-mime-database and the like: nothing may outlive the test in its folders.
    environment_.insert("PATH", QString::fromStdString(root_.File("empty")));
  }
  ~SingleInstanceTest() override {
    for (auto& process : processes_) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }

  QProcess* Launch(const QStringList& arguments, const std::string& folder = "work") {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    process->setWorkingDirectory(QString::fromStdString(root_.File(folder)));
    process->setProgram(PAGEWARDEN_APP);
    process->setArguments(arguments);
    process->start();
    EXPECT_TRUE(process->waitForStarted(10000));
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }

  // A value of the program's settings file as it is now. QSettings keeps what it read of a
  // file for the whole process and reads it again only when the file's size or time differ
  // from what it saw; polled while the program wrote the file, it kept an old state of it
  // for good. Each reading goes through a copy of its own.
  std::string Setting(const char* key) {
    const QString copy = QString::fromStdString(root_.File("reads/" + std::to_string(++reads_)));
    if (!QFile::copy(QString::fromStdString(root_.File("config") + "/Morvane Corp/Lumenfair.conf"),
                     copy)) {
      return std::string();
    }
    const QSettings settings(copy, QSettings::IniFormat);
    return settings.value(key).toString().toStdString();
  }
  std::string LastDocument() { return Setting("Vigilon/LastDocument"); }

  bool Listening() const { return std::filesystem::exists(socket()); }
  std::string socket() const { return root_.File("runtime") + "/pagewarden.socket"; }

  TempDir root_;
  QProcessEnvironment environment_;
  std::vector<std::unique_ptr<QProcess>> processes_;
  int reads_ = 0;
};

TEST_F(SingleInstanceTest, SecondStartHandsItsFileOver) {
  WritePages(root_.File("work/first.vgl"), {"one"});
  WritePages(root_.File("work/my second.vgl"), {"two"});
  QProcess* first = Launch({"first.vgl"});
  ASSERT_TRUE(Await([&] { return Listening() && LastDocument() == root_.File("work/first.vgl"); }));
  EXPECT_EQ(std::filesystem::status(socket()).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);

  // A relative name is the second start's own: it goes over as an absolute path.
  QProcess* second = Launch({"../work/my second.vgl"}, "home");
  ASSERT_TRUE(second->waitForFinished(20000));
  EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second->exitCode(), 0);
  ASSERT_TRUE(Await([&] { return LastDocument() == root_.File("work/my second.vgl"); }));
  EXPECT_EQ(first->state(), QProcess::Running);

  first->terminate();  // SIGTERM closes the window as Exit does
  ASSERT_TRUE(first->waitForFinished(20000));
  EXPECT_EQ(first->exitCode(), 0);
  EXPECT_FALSE(Listening());
  EXPECT_FALSE(Setting("Vigilon/WindowPos").empty());
}

TEST_F(SingleInstanceTest, StaleSocketNeverBlocksAStart) {
  WritePages(root_.File("work/list.vgl"), {"one"});
  QProcess* crashed = Launch({});
  ASSERT_TRUE(Await([&] { return Listening(); }));
  crashed->kill();
  ASSERT_TRUE(crashed->waitForFinished(10000));
  ASSERT_TRUE(Listening());  // the dead program's socket is still there

  QProcess* next = Launch({"list.vgl"});
  ASSERT_TRUE(Await([&] { return LastDocument() == root_.File("work/list.vgl"); }));
  EXPECT_EQ(next->state(), QProcess::Running);
  EXPECT_TRUE(Listening());
  next->terminate();
  ASSERT_TRUE(next->waitForFinished(20000));
  EXPECT_EQ(next->exitCode(), 0);
}

}  // namespace
}  // namespace pw::test
