// The whole engine on loopback: N pages queued at once, checked by the 16 workers against
// the test server, until the queue is empty; beside it, the same server's own limit for
// one-connection-per-request GETs from 16 plain client threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/page_list.h"
#include "model/page_record.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"
#include "scan/scan_queue.h"
#include "support/scan_helpers.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

constexpr int kPages = 1000;
constexpr int kClients = 16;

std::string PageBody(int i) {
  std::string body = "<html><body>\r\n";
  for (int line = 0; line < 40; ++line) {
    body +=
        "<p>Page " + std::to_string(i) + ", line " + std::to_string(line) + ": some text</p>\r\n";
  }
  return body + "</body></html>\r\n";
}

void SetUpPages(test::TestHttpServer& server) {
  for (int i = 0; i < kPages; ++i) {
    server.SetResponse(
        "/" + std::to_string(i),
        test::TestHttpServer::Response("HTTP/1.0 200 OK\r\nContent-Type: text/html", PageBody(i)));
  }
}

void BM_EngineChecksPages(benchmark::State& state) {
  test::TestHttpServer server;
  SetUpPages(server);
  platform::QueuedUiThread ui;
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  ScanQueue queue(&ui);
  PageList doc(settings, prompt, queue);
  std::vector<std::unique_ptr<PageRecord>> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.push_back(std::make_unique<PageRecord>());
    pages.back()->url = server.Url("/" + std::to_string(i));
  }
  for (auto _ : state) test::ScanUntilIdle(ui, queue, doc, pages);
  queue.StopAllScans();
  state.counters["pages_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineChecksPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// The server's limit: 16 threads each fetching pages with a fresh connection per request,
// reading the response to its end, with nothing of the check around it.
void BM_ServerLimitPlainClients(benchmark::State& state) {
  test::TestHttpServer server;
  SetUpPages(server);
  for (auto _ : state) {
    std::atomic<int> next{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        for (int i = next++; i < kPages; i = next++) {
          LineConnection socket;
          if (!socket.Create() || !socket.ConnectByName("127.0.0.1", server.port())) continue;
          HttpAddress address{"127.0.0.1", server.port(), "/" + std::to_string(i)};
          socket.SendString(BuildRequest(address));
          while (socket.ReadChar() != LineConnection::kEndOfData) {
          }
        }
      });
    }
    for (auto& client : clients) client.join();
  }
  state.counters["pages_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kPages, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServerLimitPlainClients)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace pw
