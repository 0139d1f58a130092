#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <thread>

#include "model/page_record.h"
#include "platform/net.h"
#include "scan/line_connection.h"
#include "scan/page_check.h"

namespace pw {
namespace {

// A response of about `size` bytes: a header section, then HTML-like lines of varied length
// with counters and dates in them, CR LF line ends.
std::string MakeResponse(std::size_t size) {
  std::string response =
      "HTTP/1.0 200 OK\r\nServer: bench\r\nDate: Tue, 14 Nov 1995 10:00:00 GMT\r\n"
      "Content-Type: text/html\r\n\r\n<html><head><title>Bench</title></head><body>\r\n";
  for (int i = 0; response.size() < size; ++i) {
    response += "<p class=\"item\">Entry ";
    response += std::to_string(i);
    response += " of the list, visited ";
    response += std::to_string(i * 7919 % 100000);
    response += " times";
    response.append(static_cast<std::size_t>(i % 5) * 17, '.');
    response += " <a href=\"/page/";
    response += std::to_string(i);
    response += "\">more</a></p>\r\n";
  }
  return response;
}

// Reads every line of the response, handing each to `on_line`, until the end of the data.
template <typename OnLine>
void ReadLines(LineConnection& socket, OnLine&& on_line) {
  for (;;) {
    const std::string line = socket.ReadLine();
    if (line.empty() && socket.IsClosed()) return;
    on_line(line);
  }
}

// Serves `response` through a socket pair for each iteration and hands the reading end to
// `read`; reports bytes per second.
template <typename Read>
void ServeEachIteration(benchmark::State& state, const std::string& response, Read&& read) {
  for (auto _ : state) {
    int ours = -1;
    int theirs = -1;
    if (!platform::CreateStreamPair(&ours, &theirs)) {
      state.SkipWithError("no socket pair");
      return;
    }
    LineConnection socket;
    socket.AdoptForTesting(ours);
    std::thread writer([&] {
      platform::SendAll(theirs, response, -1, std::chrono::seconds(30));
      platform::CloseDescriptor(theirs);
    });
    read(socket);
    writer.join();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(response.size()));
}

void BM_ReadLineOverSocketPair(benchmark::State& state) {
  ServeEachIteration(state, MakeResponse(1 << 20), [](LineConnection& socket) {
    std::size_t bytes = 0;
    ReadLines(socket, [&](const std::string& line) { bytes += line.size(); });
    benchmark::DoNotOptimize(bytes);
  });
}
BENCHMARK(BM_ReadLineOverSocketPair)->Unit(benchmark::kMillisecond);

// The same response read and processed as a check of a page without "Last-modified" does:
// header text, CRC of every line without its long numbers, and the local copy kept.
void BM_ReadAndProcessLines(benchmark::State& state) {
  const auto keep = static_cast<std::int32_t>(state.range(0));
  ServeEachIteration(state, MakeResponse(1 << 20), [keep](LineConnection& socket) {
    PageRecord work;
    work.keep_local_copy = keep;
    CheckState check;
    check.current_url = "http://bench/";
    FetchState fetch;
    ReadLines(socket, [&](const std::string& line) { ProcessLine(line, work, check, fetch); });
    benchmark::DoNotOptimize(fetch.crc.Value());
  });
}
BENCHMARK(BM_ReadAndProcessLines)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("local_copy")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw
