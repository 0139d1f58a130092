// The watched part of a page: a class selector applied to a 200 KB page, parsing and the
// readable text of the matches included, as a check with rules does once per fetch.
#include <benchmark/benchmark.h>

#include <string>

#include "compare/watch_rules.h"

namespace {

// About 200 KB of a shop's list: rows of products, one in ten with the watched class.
std::string MakePage() {
  std::string page = "<!DOCTYPE html><html><head><title>Shop</title></head><body><table>\n";
  for (int i = 0; page.size() < 200 * 1024; ++i) {
    page += "<tr class=\"row" + std::string(i % 10 == 0 ? " price-change" : "") + "\"><td>Item " +
            std::to_string(i) + "</td><td><span class=\"price\">" + std::to_string(10 + i % 90) +
            ".99 EUR</span></td><td><a href=\"/item/" + std::to_string(i) +
            "\">details</a></td></tr>\n";
  }
  return page + "</table></body></html>\n";
}

void BM_SelectTextByClass(benchmark::State& state) {
  const std::string page = MakePage();
  pw::compare::WatchRules rules;
  rules.selector_kind = pw::compare::WatchRules::Selector::kCss;
  rules.selector = "tr.price-change .price";
  for (auto _ : state) {
    const pw::compare::SelectedText selected =
        pw::compare::SelectText(page, "text/html; charset=utf-8", rules);
    if (!selected.ok) state.SkipWithError(selected.reason.c_str());
    benchmark::DoNotOptimize(selected.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SelectTextByClass)->Unit(benchmark::kMillisecond);

}  // namespace
