#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QWidget>

#include "document/page_list.h"
#include "model/page_record.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "support/hint_recorder.h"
#include "support/scripted_prompt.h"

namespace pw::test {

// A real document with this thread as its UI thread. Scans are held on the waiting list,
// so a queued page stays "Updating" and nothing reaches the network.
class DocumentTest : public ::testing::Test {
 protected:
  DocumentTest();
  ~DocumentTest() override;

  // Appends a page as a loaded pages file would, and forgets the notices and the modified
  // flag that this caused.
  PageRecord& AddLoadedPage(const std::string& url, const std::string& description);

  platform::QueuedUiThread ui;
  ScanQueue queue{&ui};
  platform::MemorySettings settings;
  ScriptedPrompt prompt;  // the texts that the dialogs show
  HintRecorder recorder;
  PageList document{settings, prompt, queue};
};

// Runs `answer` with the next modal dialog once it shows, as a person at the screen would
// answer it. Waits at most a few seconds for it; `answer` must close it.
void WhenModal(std::function<void(QWidget* dialog)> answer);

// The child of `root` with that objectName, failing the test when there is none.
template <typename T>
T* Control(QWidget* root, const char* name) {
  T* control = root->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(control, nullptr) << name;
  return control;
}

}  // namespace pw::test
