// The version store as a check uses it: keeping a 100 KB HTML page it fetched (compressing,
// writing, pruning to the limits), and listing a page's versions as the window's list and
// tooltips do.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "history/version_store.h"
#include "scan/page_check.h"
#include "scan/version_keeper.h"
#include "support/test_util.h"

namespace {

// About 100 KB of HTML with counters and dates that differ between versions.
std::string MakePage(int version) {
  std::string html = "<html><head><title>Stock</title></head><body><table>\n";
  for (int i = 0; html.size() < 100 * 1024; ++i) {
    html += "<tr><td class=\"c" + std::to_string(i % 7) + "\">Item " + std::to_string(i) +
            "</td><td>updated 2026-12-" + std::to_string(10 + (i + version) % 20) + "</td><td>" +
            std::to_string(100000 + i * 37 + version) + " views</td></tr>\n";
  }
  return html + "</table></body></html>\n";
}

void BM_AddVersion(benchmark::State& state) {
  pw::test::TempDir dir;
  pw::history::OpenResult opened = pw::history::VersionStore::Open(dir.File("history.sqlite"));
  if (opened.store == nullptr) {
    state.SkipWithError(opened.reason.c_str());
    return;
  }
  const std::string page = MakePage(0);
  std::int64_t n = 0;
  for (auto _ : state) {
    // Ten pages in turn, each soon at its count limit, so most adds also remove one.
    const std::string url = "http://example.org/page/" + std::to_string(n % 10);
    if (!opened.store->Add(url, {n, "HTTP/1.1 200 OK", "text/html", page},
                           {12, 3, "twelve added words"})) {
      state.SkipWithError(opened.store->LastError().c_str());
      break;
    }
    ++n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_AddVersion)->Unit(benchmark::kMillisecond);

void BM_VersionsOfAPage(benchmark::State& state) {
  pw::test::TempDir dir;
  pw::history::OpenResult opened = pw::history::VersionStore::Open(dir.File("history.sqlite"));
  if (opened.store == nullptr) {
    state.SkipWithError(opened.reason.c_str());
    return;
  }
  // The page among 1,000 others, each with its 20 versions.
  for (int p = 0; p < 1000; ++p) {
    for (int v = 0; v < 20; ++v) {
      const std::string body = p == 0 ? MakePage(v) : "<html>page " + std::to_string(p) + "</html>";
      opened.store->Add("http://example.org/page/" + std::to_string(p),
                        {v, "HTTP/1.1 200 OK", "text/html", body}, {5, 2, "five added words"});
    }
  }
  for (auto _ : state) {
    const auto versions = opened.store->Versions("http://example.org/page/0");
    if (versions.size() != 20) {
      state.SkipWithError("not 20 versions");
      break;
    }
    benchmark::DoNotOptimize(versions.data());
  }
}
BENCHMARK(BM_VersionsOfAPage)->Unit(benchmark::kMicrosecond);

// After each save of a list of 65,534 pages, every page with a version of its own, one of
// them just deleted.
void BM_ForgetAllButAListOf65534(benchmark::State& state) {
  pw::test::TempDir dir;
  pw::history::OpenResult opened = pw::history::VersionStore::Open(dir.File("history.sqlite"));
  if (opened.store == nullptr) {
    state.SkipWithError(opened.reason.c_str());
    return;
  }
  std::vector<std::string> urls;
  for (int p = 0; p < 65534; ++p) {
    urls.push_back("http://example.org/page/" + std::to_string(p));
    opened.store->Add(urls.back(), {1, "HTTP/1.1 200 OK", "text/html", "<html>" + urls.back()}, {});
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The page deleted this time, back for the next round.
    const std::string deleted = urls.back();
    urls.pop_back();
    state.ResumeTiming();
    if (!opened.store->ForgetAllBut(urls)) {
      state.SkipWithError(opened.store->LastError().c_str());
      break;
    }
    state.PauseTiming();
    urls.push_back(deleted);
    opened.store->Add(deleted, {1, "HTTP/1.1 200 OK", "text/html", "<html>" + deleted}, {});
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ForgetAllButAListOf65534)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A scan of a new list of 10,000 pages as the keeper sees it: two workers hand over a text
// of a little under 3 KB for each page, every one new, and the keeper's end writes what is
// left. "cpu_s" is the whole process's CPU time (user and system, every thread) per list,
// nearly all of it the keeper's own threads'. The argument is the pause in microseconds
// between one worker's texts: 0 hands them over as fast as it can, 100 about as a scan of
// a loopback site with two connections finds them, where each text comes alone.
void BM_KeeperTakesANewListOf10000(benchmark::State& state) {
  constexpr int kPages = 10000;
  constexpr int kWorkers = 2;
  std::vector<pw::FetchedText> texts(kPages);
  for (int i = 0; i < kPages; ++i) {
    std::string body = "<html><body>\n";
    for (int line = 0; line < 40; ++line)
      body += "<p>Page " + std::to_string(i) + ", line " + std::to_string(line) +
              ": a sentence of ordinary text to read.</p>\n";
    texts[i] = {"HTTP/1.1 200 OK", "text/html", body + "</body></html>\n", false};
  }
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    pw::test::TempDir dir;
    pw::history::OpenResult opened = pw::history::VersionStore::Open(dir.File("history.sqlite"));
    if (opened.store == nullptr) {
      state.SkipWithError(opened.reason.c_str());
      break;
    }
    const double cpu_before = ProcessCpuSeconds();
    state.ResumeTiming();
    {
      pw::VersionKeeper keeper(opened.store.get());
      std::vector<std::thread> workers;
      for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
          for (int i = w; i < kPages; i += kWorkers) {
            if (state.range(0) > 0)
              std::this_thread::sleep_for(std::chrono::microseconds(state.range(0)));
            keeper.Keep("http://127.0.0.1:8080/static/" + std::to_string(i) + ".html", i, texts[i]);
          }
        });
      }
      for (std::thread& worker : workers) worker.join();
    }
    state.PauseTiming();
    cpu += ProcessCpuSeconds() - cpu_before;
    if (opened.store->Versions("http://127.0.0.1:8080/static/9999.html").size() != 1)
      state.SkipWithError("a version was not kept");
    opened.store.reset();
    state.ResumeTiming();
  }
  state.counters["cpu_s"] =
      benchmark::Counter(cpu / static_cast<double>(std::max<std::int64_t>(state.iterations(), 1)));
}
BENCHMARK(BM_KeeperTakesANewListOf10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Arg(0)
    ->Arg(100);

}  // namespace
