// CRC-32 of a page's text with its long numbers left out, as every check without a
// "Last-modified" header computes it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "scan/crc32.h"

namespace {

// About 100 KB of HTML-like lines with dates, counters and short numbers.
std::vector<std::string> MakePage() {
  std::vector<std::string> lines;
  std::size_t size = 0;
  for (int i = 0; size < 100 * 1024; ++i) {
    std::string line = "<tr><td class=\"c" + std::to_string(i % 7) + "\">Item " +
                       std::to_string(i) + " updated 2026-12-" + std::to_string(10 + i % 20) +
                       " 12:" + std::to_string(10 + i % 50) + ", views " +
                       std::to_string(100000 + i * 37) + "</td></tr>";
    size += line.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

void BM_CrcWithoutLongNumbers(benchmark::State& state) {
  const auto lines = MakePage();
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size();
  for (auto _ : state) {
    pw::Crc32 crc;
    for (const auto& line : lines) pw::UpdateWithoutLongNumbers(crc, line);
    benchmark::DoNotOptimize(crc.Value());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CrcWithoutLongNumbers);

}  // namespace
