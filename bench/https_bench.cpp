// Pages per second of whole checks through the scan queue on loopback, https (a full
// handshake per page: no session is resumed) beside http: the same pages, the same loop,
// the same test server in TLS mode or in plain mode.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "model/page_record.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/scan_queue.h"
#include "support/scan_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"
#include "support/test_tls.h"

namespace pw {
namespace {

constexpr int kPages = 200;

// A page of about 2 KB without "Last-modified", so every check reads it whole.
std::string PageResponse(int i) {
  std::string body = "<html><body>\r\n";
  for (int line = 0; line < 40; ++line) {
    body += "<p>Page " + std::to_string(i) + ", line " + std::to_string(line) + ": text</p>\r\n";
  }
  return test::TestHttpServer::Response("HTTP/1.0 200 OK\r\nContent-Type: text/html",
                                        body + "</body></html>\r\n");
}

void BM_QueueChecksPages(benchmark::State& state, bool tls) {
  // Before the process's first https connection, which reads the trust store.
  const test::TestTls& certificates = test::TestTls::Get();
  test::TestHttpServer server;
  if (tls && (!certificates.ok() || !server.EnableTls(certificates.localhost().cert_pem,
                                                      certificates.localhost().key_pem))) {
    state.SkipWithError("no test certificate");
    return;
  }
  std::vector<std::unique_ptr<PageRecord>> pages;
  for (int i = 0; i < kPages; ++i) {
    const std::string path = "/" + std::to_string(i);
    server.SetResponse(path, PageResponse(i));
    pages.push_back(std::make_unique<PageRecord>());
    pages.back()->url = server.Url(path);
  }
  platform::QueuedUiThread ui;
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  ScanQueue queue(&ui);
  PageList doc(settings, prompt, queue);
  for (auto _ : state) test::ScanUntilIdle(ui, queue, doc, pages);
  queue.StopAllScans();
  // A check that failed would leave its page unavailable and the figure meaningless.
  for (const auto& page : pages) {
    if (page->header.empty()) {
      state.SkipWithError("a page was not fetched");
      return;
    }
  }
  state.counters["pages_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_QueueChecksPages, http, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_QueueChecksPages, https, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pw
