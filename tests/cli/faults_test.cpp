// Faults that must not cost the pages file: programs that change one file at once, the
// program killed in the middle of a save, a save that runs into the file-size limit, files
// that only look like pages files, FIFOs and devices, descriptions made to forge output.
// Real processes on real files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "cli_fixture.h"
#include "document/page_list.h"
#include "document/pages_file.h"
#include "model/page_record.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::Bytes;
using test::CliTest;
using test::Outcome;
using test::Sample;
using test::Terminal;
using test::TestHttpServer;
using test::Vector;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using namespace std::chrono_literals;

class SaveFaultTest : public ::testing::Test {
 protected:
  // A list large enough that its save takes a while, every page changed; `seen` clears the
  // flags and saves, so the file on disk is either all old or all new.
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("config"));
    path_ = dir_.File("pages.vgl");
    platform::MemorySettings settings;
    test::ScriptedPrompt prompt;
    ScanQueue queue(nullptr);
    PageList document(settings, prompt, queue);
    for (int i = 0; i < 20000; ++i) {
      auto page = std::make_unique<PageRecord>();
      page->url = "http://example.org/page/" + std::to_string(i);
      page->description = "Page number " + std::to_string(i);
      page->header = "HTTP/1.0 200 OK\r\nServer: test\r\nContent-Type: text/html\r\n";
      page->signature = "CRC = 0x1234abcd";
      page->changed = 1;
      document.AddPageRecord(std::move(page));
    }
    old_ = StorePagesFile(document.pages());
    document.MarkAllPagesAsSeen();
    new_ = StorePagesFile(document.pages());
    test::WriteFileBytes(path_, old_);
  }

  std::unique_ptr<QProcess> Start(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(dir_.File("config")));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QString::fromStdString(dir_.path()));
    process->start(program, arguments);
    process->waitForStarted();
    return process;
  }
  std::unique_ptr<QProcess> StartSeen() {
    return Start(PAGEWARDEN_CLI, {"seen", QString::fromStdString(path_)});
  }
  std::vector<std::string> LeftoverFiles() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "pages.vgl" && name != "config") names.push_back(name);
    }
    return names;
  }
  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> names;
    for (const std::string& name : LeftoverFiles())
      if (name.ends_with(".tmp")) names.push_back(name);
    return names;
  }
  // Waits for the save's temporary file, stops the process and kills it if the file is
  // still there: the rename had not happened, and a stopped process cannot get to it. True
  // when the kill came that way, so the temporary file is left behind; false when the save
  // was past its rename (or the process had ended) by the time it stopped.
  bool KillInsideTheSave(QProcess& process) {
    const pid_t pid = static_cast<pid_t>(process.processId());
    while (TemporaryFiles().empty() && !process.waitForFinished(0)) std::this_thread::yield();
    const bool stopped = process.state() == QProcess::Running && ::kill(pid, SIGSTOP) == 0;
    // A stop is delivered before kill() returns to a process that is not blocking it, but
    // the process may be on another CPU: wait until it is seen stopped.
    bool inside = false;
    if (stopped) {
      // WNOWAIT leaves the child's state for QProcess to collect.
      siginfo_t info{};
      inside = ::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
               info.si_code == CLD_STOPPED && !TemporaryFiles().empty();
    }
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      EXPECT_TRUE(process.waitForFinished(60000));
    }
    if (inside) {
      EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
      EXPECT_EQ(TemporaryFiles().size(), 1u) << "the temporary file is left as it was";
    }
    return inside;
  }
  // The file is whole: exactly the old list or exactly the new one.
  void ExpectWholeFile(const std::string& when) {
    const auto bytes = test::ReadFileBytes(path_);
    EXPECT_TRUE(bytes == old_ || bytes == new_) << when << ": " << bytes.size() << " bytes";
  }

  test::TempDir dir_;
  std::string path_;
  std::vector<std::uint8_t> old_;
  std::vector<std::uint8_t> new_;
};

TEST_F(SaveFaultTest, KilledAnywhereDuringTheSaveLeavesAWholeFile) {
  const auto start = std::chrono::steady_clock::now();
  auto full = StartSeen();
  ASSERT_TRUE(full->waitForFinished(60000));
  ASSERT_EQ(full->exitCode(), 0) << full->readAllStandardError().toStdString();
  const auto run_time = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(test::ReadFileBytes(path_), new_);

  // Kills spread over the whole run: while loading, while writing the temporary file,
  // between its flush and the rename, and after.
  constexpr int kKills = 24;
  for (int i = 0; i <= kKills; ++i) {
    test::WriteFileBytes(path_, old_);
    auto process = StartSeen();
    std::this_thread::sleep_for(run_time * i / kKills);
    process->kill();
    process->waitForFinished(60000);
    ExpectWholeFile("kill " + std::to_string(i) + " of " + std::to_string(kKills));
    for (const std::string& name : LeftoverFiles()) std::filesystem::remove(dir_.File(name));
  }
}

TEST_F(SaveFaultTest, KilledWhileWritingTheTemporaryFileKeepsTheOldFile) {
  // A kill may land past the rename; those attempts only show the file whole. Enough
  // attempts that some are sure to land inside the save.
  int inside = 0;
  for (int attempt = 0; attempt < 40 && inside < 3; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    test::WriteFileBytes(path_, old_);
    auto process = StartSeen();
    if (KillInsideTheSave(*process)) {
      ++inside;
      EXPECT_EQ(test::ReadFileBytes(path_), old_);
    } else {
      ExpectWholeFile("after the rename");
    }
    for (const std::string& name : LeftoverFiles()) std::filesystem::remove(dir_.File(name));
  }
  EXPECT_GT(inside, 0) << "no kill landed while the temporary file was being written";
}

TEST_F(SaveFaultTest, TheNextSaveRemovesWhatAKilledSaveLeft) {
  bool inside = false;
  for (int attempt = 0; attempt < 40 && !inside; ++attempt) {
    test::WriteFileBytes(path_, old_);
    auto process = StartSeen();
    inside = KillInsideTheSave(*process);
    if (!inside) {
      for (const std::string& name : LeftoverFiles()) std::filesystem::remove(dir_.File(name));
    }
  }
  ASSERT_TRUE(inside) << "no kill landed inside the save";
  ASSERT_EQ(TemporaryFiles().size(), 1u);
  EXPECT_EQ(test::ReadFileBytes(path_), old_);
  // Look-alikes stay: a save of this test's own process that may still be running, and
  // names that only resemble the pattern.
  const std::string running = ".pages.vgl." + std::to_string(::getpid()) + "-0.tmp";
  const std::vector<std::string> others = {running, ".pages.vgl.x-1.tmp", ".other.vgl.1-1.tmp",
                                           "pages.vgl.1-1.tmp"};
  for (const std::string& name : others) test::WriteFileBytes(dir_.File(name), old_);

  auto next = StartSeen();
  ASSERT_TRUE(next->waitForFinished(60000));
  EXPECT_EQ(next->exitCode(), 0) << next->readAllStandardError().toStdString();
  EXPECT_EQ(test::ReadFileBytes(path_), new_);
  EXPECT_THAT(LeftoverFiles(), UnorderedElementsAreArray(others));
}

TEST_F(SaveFaultTest, FileSizeLimitFailsTheSaveWithAMessageAndKeepsTheFile) {
  // 64 blocks of 512 bytes: far less than the list needs.
  auto process = Start("/bin/sh", {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", PAGEWARDEN_CLI,
                                   "seen", QString::fromStdString(path_)});
  ASSERT_TRUE(process->waitForFinished(60000));
  EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process->exitCode(), 1);
  EXPECT_THAT(process->readAllStandardError().toStdString(), HasSubstr("File too large"));
  EXPECT_EQ(test::ReadFileBytes(path_), old_);
  EXPECT_THAT(LeftoverFiles(), ::testing::IsEmpty());
}

class PagesFileLockTest : public CliTest {
 protected:
  std::vector<std::string> FolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }
  static std::vector<std::string> DumpUrls(const QJsonArray& pages) {
    std::vector<std::string> urls;
    for (const auto& page : pages) urls.push_back(page.toObject()["url"].toString().toStdString());
    return urls;
  }
  // Starts `scan --all` on a page that the server holds, and returns once the scan has the
  // file's lock and waits for the server.
  QProcess* StartHeldScan() {
    server_.SetMode("/held", TestHttpServer::Mode::kHold);
    server_.SetResponse("/held", Ok("held"));
    WritePages({{server_.Url("/held"), "Held"}});
    QProcess* scan = Start({"scan", "--all", pages_});
    EXPECT_TRUE(server_.WaitForHeld(1, 30s));
    return scan;
  }
  std::string InUse(QProcess* holder) {
    return "pagewarden-cli: " + pages_ + ": in use by process " +
           std::to_string(holder->processId());
  }
};

TEST_F(PagesFileLockTest, TenAddsAtOnceGiveTenPages) {
  std::vector<std::string> urls;
  for (int i = 0; i < 10; ++i) {
    const std::string path = "/page" + std::to_string(i);
    server_.SetResponse(path, Ok("page " + std::to_string(i)));
    urls.push_back(server_.Url(path));
  }
  // The file does not exist yet: whichever comes first creates it, the rest add to it.
  std::vector<QProcess*> adds;
  for (const std::string& url : urls) adds.push_back(Start({"add", pages_, url}));
  for (std::size_t i = 0; i < adds.size(); ++i) {
    const Outcome run = Finish(adds[i]);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::EndsWith("\tChanged!\t\t" + urls[i] + "\n"));
  }
  EXPECT_THAT(DumpUrls(Dump()), UnorderedElementsAreArray(urls));
  // No lock file or temporary file stays behind.
  EXPECT_THAT(FolderNames(),
              UnorderedElementsAreArray({"pages.vgl", "config", "data", "runtime", "bin"}));
}

TEST_F(PagesFileLockTest, AChangeWaitsForTheHolderThenWorksOnItsResult) {
  QProcess* scan = StartHeldScan();
  const std::string before = PagesBytes();
  server_.SetResponse("/new", Ok("new"));

  // Refused at once, or after the wait given, naming the holder.
  Outcome run = Cli({"add", "--wait", "0", pages_, server_.Url("/new")});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, InUse(scan) + "\n");
  run = Cli({"remove", "--wait", "0.2", pages_, "1"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, InUse(scan) + " (waited 0.2 s)\n");
  // Reading needs no lock: a save replaces the file whole.
  run = Cli({"list", pages_});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "1\t\tHeld\t" + server_.Url("/held") + "\n");
  EXPECT_EQ(PagesBytes(), before);

  // A terminal is told of the wait; the change follows the holder's save.
  Terminal terminal;
  ASSERT_FALSE(terminal.device().empty());
  QProcess* add = Start({"add", pages_, server_.Url("/new"), "New"}, terminal.device());
  EXPECT_THAT(terminal.ReadUntil("\n", 30s), HasSubstr(InUse(scan) + "; waiting up to 60 s\r\n"));
  server_.ReleaseHeld();
  run = Finish(scan);
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "1\tChanged!\tHeld\t" + server_.Url("/held") + "\n");
  run = Finish(add);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "2\tChanged!\tNew\t" + server_.Url("/new") + "\n");
  const QJsonArray pages = Dump();
  ASSERT_EQ(pages.size(), 2);
  EXPECT_GT(pages[0].toObject()["last_scanned"].toInt(), 0);  // the scan's result stayed
  EXPECT_EQ(pages[1].toObject()["url"].toString().toStdString(), server_.Url("/new"));
}

// What the desktop program does: the document holds the lock of the file open in it, and
// the lock moves with Open, New and Save As.
TEST_F(PagesFileLockTest, AWindowHoldsTheFileOpenInItAndMovesTheLockWithIt) {
  server_.SetResponse("/x", Ok("x"));
  WritePages({{"ftp://first", "First"}});
  const std::string other = dir_.File("other.vgl");
  const std::string fresh = dir_.File("fresh.vgl");
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  ScanQueue window_queue(nullptr);
  PageList window(settings, prompt, window_queue);
  window.HoldFileLock(0ms);
  auto changes = [&](const std::string& file) {
    return Cli({"add", "--wait", "0", file, server_.Url("/x")});
  };
  const std::string in_use = ": in use by process " + std::to_string(::getpid()) + "\n";

  ASSERT_EQ(window.Open(pages_), PageList::LoadResult::kLoaded);
  Outcome run = changes(pages_);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "pagewarden-cli: " + pages_ + in_use);
  EXPECT_EQ(Cli({"list", pages_}).code, 0);

  // Another document of the same process is kept out as well.
  ScanQueue second_queue(nullptr);
  PageList second(settings, prompt, second_queue);
  second.HoldFileLock(0ms);
  EXPECT_EQ(second.Open(pages_), PageList::LoadResult::kLocked);
  EXPECT_EQ(second.lock_holder(), ::getpid());
  EXPECT_EQ(second.last_error(), "in use by process " + std::to_string(::getpid()));

  ASSERT_TRUE(window.SaveAs(other));
  EXPECT_EQ(changes(pages_).code, 0);  // let go of
  EXPECT_EQ(changes(other).err, "pagewarden-cli: " + other + in_use);

  ASSERT_TRUE(window.StartNew(fresh));
  EXPECT_EQ(changes(other).code, 0);
  EXPECT_EQ(changes(fresh).code, 1);
  EXPECT_FALSE(std::filesystem::exists(fresh));

  // A file that fails to open stays the window's, and so does its lock.
  const std::string text = dir_.File("notes.txt");
  test::WriteFileBytes(text, Vector("notes\n"));
  ASSERT_EQ(window.Open(text), PageList::LoadResult::kNotAPagesFile);
  EXPECT_EQ(changes(fresh).code, 0);
  EXPECT_EQ(changes(text).err, "pagewarden-cli: " + text + in_use);

  window.Close();
  EXPECT_EQ(changes(text).code, 2);  // free now, and still not a pages file
  EXPECT_EQ(Bytes(test::ReadFileBytes(text)), "notes\n");
}

TEST_F(PagesFileLockTest, AWindowThatFindsTheFileBusyKeepsWhatItHas) {
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  ScanQueue window_queue(nullptr);
  PageList window(settings, prompt, window_queue);
  window.HoldFileLock(0ms);
  const std::string mine = dir_.File("mine.vgl");
  ASSERT_TRUE(window.StartNew(mine));
  window.AddPageRecord(std::make_unique<PageRecord>());

  QProcess* scan = StartHeldScan();
  const std::string holder = std::to_string(scan->processId());
  EXPECT_EQ(window.Open(pages_), PageList::LoadResult::kLocked);
  EXPECT_EQ(window.lock_holder(), scan->processId());
  EXPECT_FALSE(window.StartNew(pages_));
  EXPECT_FALSE(window.SaveAs(pages_));
  EXPECT_EQ(window.last_error(), "in use by process " + holder);
  EXPECT_EQ(window.path(), mine);
  EXPECT_EQ(window.pages().size(), 1u);
  EXPECT_TRUE(window.IsModified());
  EXPECT_EQ(Cli({"add", "--wait", "0", mine, server_.Url("/x")}).code, 1);  // still held

  server_.ReleaseHeld();
  EXPECT_EQ(Finish(scan).code, 0);
  EXPECT_EQ(window.Open(pages_), PageList::LoadResult::kLoaded);
  window.Close();
}

using FileFaultTest = CliTest;

TEST_F(FileFaultTest, OnlyRegularFilesAreRead) {
  const auto [fifo, zero, huge] = test::MakeFilesNotToRead(dir_, kMaxPagesFileSize + 1);
  for (const std::string& file : {fifo, zero, std::string("/dev/null"), huge}) {
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"list", file}, {"add", file, server_.Url("/x")}}) {
      SCOPED_TRACE(file + " " + arguments[0]);
      QProcess* process = Start(arguments);
      // A hang or an endless read shows as a program still running at the deadline.
      ASSERT_TRUE(process->waitForFinished(20000));
      const Outcome run = Finish(process);
      EXPECT_EQ(run.code, 2);
      EXPECT_EQ(run.err, "pagewarden-cli: " + file + ": not a pages file\n");
    }
  }
  // Nothing opened the FIFO for reading, and nothing replaced any of them.
  EXPECT_EQ(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK), -1);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_EQ(std::filesystem::read_symlink(zero), "/dev/zero");
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));

  // A bookmarks file is read the same way.
  for (const std::string& bookmarks : {fifo, zero}) {
    QProcess* process = Start({"import", pages_, bookmarks});
    ASSERT_TRUE(process->waitForFinished(20000));
    const Outcome run = Finish(process);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, "pagewarden-cli: " + bookmarks + ": Unable to open bookmarks file.\n");
  }
  EXPECT_FALSE(std::filesystem::exists(pages_));
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(FileFaultTest, ListWritesControlBytesEscaped) {
  const std::string forged = "3\tChanged!\tfake\thttp://evil.test/\n4";
  const std::string url = "http://h.test/\x1b[2J\x7f\\x";
  WritePages(
      {{url, forged},
       {"http://h.test/b", std::string("\x1b]0;title\a bell \x01\r\x1f"), "HTTP/1.0 200 OK\r\n", 1},
       {"http://h.test/c", "Caf\xc3\xa9 \xe9t\xe9 ~"}});
  const Outcome run = Cli({"list", pages_});
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out,
            "1\t\t3\\tChanged!\\tfake\\thttp://evil.test/\\n4\thttp://h.test/\\e[2J\\x7f\\\\x\n"
            "2\tChanged!\t\\e]0;title\\x07 bell \\x01\\r\\x1f\thttp://h.test/b\n"
            "3\t\tCaf\xc3\xa9 \xe9t\xe9 ~\thttp://h.test/c\n");
  // The dump keeps the exact text.
  const QJsonArray pages = Dump();
  ASSERT_EQ(pages.size(), 3);
  EXPECT_EQ(pages[0].toObject()["description"].toString().toStdString(), forged);
  EXPECT_EQ(pages[0].toObject()["url"].toString().toStdString(), url);
}

TEST_F(FileFaultTest, AddWhoseSaveFailsPrintsNoLine) {
  server_.SetResponse("/x", Ok("x"));
  const std::string unreachable = dir_.File("gone/pages.vgl");
  const Outcome run = Cli({"add", unreachable, server_.Url("/x")});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "pagewarden-cli: " + unreachable +
                         ": cannot write the pages file: No such file or directory\n");
  EXPECT_EQ(server_.Requests().size(), 1u);  // it was scanned, and the result is not claimed
}

}  // namespace
}  // namespace pw
