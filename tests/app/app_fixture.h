#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QString>

#include "app/desktop_app.h"
#include "app/main_window.h"
#include "document/page_list.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"
#include "view/await.h"

namespace pw::test {

// A pages file with a page for each description, written as the program writes it; each
// page "Changed!" when `changed`.
inline void WritePages(const std::string& path, const std::vector<std::string>& descriptions,
                       bool changed = false) {
  platform::MemorySettings settings;
  ScriptedPrompt prompt;
  ScanQueue queue(nullptr);
  PageList document(settings, prompt, queue);
  for (const std::string& description : descriptions) {
    auto page = std::make_unique<PageRecord>();
    page->description = description;
    page->url = "http://example.invalid/" + description;
    page->frequency = kManual;  // never scanned by a test's timer
    page->header = "HTTP/1.0 200 OK\r\n";
    page->changed = changed ? 1 : 0;
    document.AddPageRecord(std::move(page));
  }
  ASSERT_TRUE(document.SaveAs(path));
}

// The application started in a working folder of its own, with in-memory settings and
// message boxes that are recorded. The folder is the current directory while it lives.
class AppFixture : public ::testing::Test {
 protected:
  AppFixture() : previous_directory_(QDir::currentPath()) {
    QDir::setCurrent(QString::fromStdString(folder_.path()));
  }
  ~AppFixture() override {
    app_.reset();
    QDir::setCurrent(previous_directory_);
  }

  DesktopApp& Start(const std::string& file = "", bool minimized = false) {
    app_ = std::make_unique<DesktopApp>(settings_, prompt_);
    DesktopApp::Options options;
    options.file = file;
    options.minimized = minimized;
    options.register_file_type = false;
    options.lock_wait = std::chrono::milliseconds(100);
    EXPECT_TRUE(app_->Start(options));
    return *app_;
  }

  std::string Path(const std::string& name) const { return folder_.File(name); }

  TempDir folder_;
  QString previous_directory_;
  platform::MemorySettings settings_;
  ScriptedPrompt prompt_;
  std::unique_ptr<DesktopApp> app_;
};

}  // namespace pw::test
