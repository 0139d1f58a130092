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

// A small page of 40 paragraphs (under 3 KB, as the nginx site's) under the selector "p",
// signature included: what a scan with rules on every page spends on each of them.
void BM_SmallPageByType(benchmark::State& state) {
  std::string page = "<html><body>\n";
  for (int line = 0; line < 40; ++line) {
    page += "<p>Page 1234, line " + std::to_string(line) +
            ": a sentence of ordinary text to read.</p>\n";
  }
  page += "</body></html>\n";
  pw::compare::WatchRules rules;
  rules.selector_kind = pw::compare::WatchRules::Selector::kCss;
  rules.selector = "p";
  for (auto _ : state) {
    const pw::compare::SelectedText selected = pw::compare::SelectText(page, "text/html", rules);
    if (!selected.ok) state.SkipWithError(selected.reason.c_str());
    const std::string signature = pw::compare::WatchedSignature(selected.text, rules);
    benchmark::DoNotOptimize(signature.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_SmallPageByType)->Unit(benchmark::kMicrosecond);

}  // namespace
