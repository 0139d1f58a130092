// The comparison of two versions of a page: its readable text, then the difference by lines
// and words, on texts of a megabyte, and the worst cases that the comparison's bound cuts
// short.
#include <benchmark/benchmark.h>

#include <string>

#include "compare/difference.h"
#include "compare/readable_text.h"

namespace {

// About `bytes` of prose in lines of 8 to 15 words, each word numbered so that lines differ.
std::string Prose(std::size_t bytes) {
  static const char* const kWords[] = {"the",  "page", "watch", "change", "news",  "price",
                                       "item", "list", "today", "update", "table", "report"};
  std::string text;
  for (int line = 0; text.size() < bytes; ++line) {
    const int words = 8 + line % 8;
    for (int w = 0; w < words; ++w) {
      text += kWords[(line * 7 + w * 3) % 12];
      text += std::to_string((line * 31 + w) % 1000);
      text += w + 1 < words ? ' ' : '\n';
    }
  }
  return text;
}

// `text` with every hundredth word replaced.
std::string ChangeOneWordInAHundred(const std::string& text) {
  std::string changed;
  changed.reserve(text.size());
  int word = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = text.find_first_of(" \n", i);
    if (end == std::string::npos) end = text.size();
    changed += ++word % 100 == 0 ? "CHANGED" : text.substr(i, end - i);
    if (end < text.size()) changed += text[end];
    i = end + 1;
  }
  return changed;
}

void BM_CompareOnePercentChanged(benchmark::State& state) {
  const std::string old_text = Prose(1024 * 1024);
  const std::string new_text = ChangeOneWordInAHundred(old_text);
  for (auto _ : state) {
    const pw::compare::Difference difference = pw::compare::Compare(old_text, new_text);
    benchmark::DoNotOptimize(difference.words_added);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(old_text.size()));
}
BENCHMARK(BM_CompareOnePercentChanged)->Unit(benchmark::kMillisecond);

// Every line different, then the same lines in reverse order: both end coarsely.
void BM_CompareWorstCase(benchmark::State& state) {
  std::string old_text;
  std::string new_text;
  for (int i = 0; old_text.size() < 1024 * 1024; ++i) {
    old_text += "old line number " + std::to_string(i) + "\n";
    new_text += state.range(0) == 0 ? "new text row " + std::to_string(i) + " x\n"
                                    : "old line number " + std::to_string(1'000'000 - i) + "\n";
  }
  for (auto _ : state) {
    const pw::compare::Difference difference = pw::compare::Compare(old_text, new_text);
    benchmark::DoNotOptimize(difference.coarse);
  }
}
BENCHMARK(BM_CompareWorstCase)->ArgName("reordered")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadableTextOfAPage(benchmark::State& state) {
  std::string html = "<html><head><title>T</title><style>p{}</style></head><body><table>";
  const std::string prose = Prose(1024 * 1024);
  std::size_t i = 0;
  while (i < prose.size()) {
    const std::size_t end = prose.find('\n', i);
    html += "<tr><td>" + prose.substr(i, end - i) + "</td><td>&amp;&nbsp;<b>x</b></td></tr>\n";
    i = end + 1;
  }
  html += "</table></body></html>";
  for (auto _ : state) {
    const pw::compare::PageText text = pw::compare::ReadableText(html, "text/html");
    benchmark::DoNotOptimize(text.text.size());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_ReadableTextOfAPage)->Unit(benchmark::kMillisecond);

}  // namespace
