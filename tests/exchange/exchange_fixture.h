#pragma once

#include <string>
#include <utility>
#include <vector>

#include "document/page_list.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/line_connection.h"
#include "scan/scan_queue.h"
#include "support/hint_recorder.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"

namespace pw::test {

// A document wired to the scan queue as the program wires it, with this thread as the UI
// thread. Name lookups go to a port where nothing answers, so a page of an outside host
// fails at once instead of reaching the network. Scans are stopped before it goes.
class DocumentFixture {
 public:
  DocumentFixture() {
    LineConnection::SetNameServersForTesting("127.0.0.1:" +
                                             std::to_string(TestHttpServer::UnusedPort()));
    document.SetObserver(&recorder);
  }
  ~DocumentFixture() {
    queue.StopAllScans();
    document.SetObserver(nullptr);
    LineConnection::SetNameServersForTesting("");
  }

  platform::QueuedUiThread ui;
  ScanQueue queue{&ui};
  platform::MemorySettings settings;
  ScriptedPrompt prompt;
  HintRecorder recorder;
  PageList document{settings, prompt, queue};
};

}  // namespace pw::test
