// Faults that must not cost the pages file: the program killed in the middle of a save, and
// a save that runs into the file-size limit. Real processes on real files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/pages_document.h"
#include "model/page_record.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "support/silent_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

using ::testing::HasSubstr;

class SaveFaultTest : public ::testing::Test {
 protected:
  // A list large enough that its save takes a while, every page changed; `seen` clears the
  // flags and saves, so the file on disk is either all old or all new.
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("config"));
    path_ = dir_.File("pages.vgl");
    platform::MemorySettings settings;
    test::SilentPrompt prompt;
    CVigilonDoc document(settings, prompt);
    for (int i = 0; i < 20000; ++i) {
      auto page = std::make_unique<CUrl>();
      page->url = "http://example.org/page/" + std::to_string(i);
      page->description = "Page number " + std::to_string(i);
      page->header = "HTTP/1.0 200 OK\r\nServer: test\r\nContent-Type: text/html\r\n";
      page->signature = "CRC = 0x1234abcd";
      page->changed = 1;
      document.AddPageRecord(std::move(page));
    }
    old_ = document.StorePages();
    document.MarkAllPagesAsSeen();
    new_ = document.StorePages();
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
  for (int attempt = 0; attempt < 5; ++attempt) {
    test::WriteFileBytes(path_, old_);
    auto process = StartSeen();
    // Kill as soon as the temporary file shows beside the pages file.
    while (LeftoverFiles().empty() && process->state() != QProcess::NotRunning) {
      std::this_thread::yield();
    }
    process->kill();
    process->waitForFinished(60000);
    ExpectWholeFile("attempt " + std::to_string(attempt));
    for (const std::string& name : LeftoverFiles()) std::filesystem::remove(dir_.File(name));
  }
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

}  // namespace
}  // namespace pw
