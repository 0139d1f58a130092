// Loading and saving a pages file of 65,534 pages (the most the 16-bit count holds), next
// to a plain read and write of the same bytes, so the cost of the format and of the safe
// save show apart from the cost of the disk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "document/page_list.h"
#include "document/pages_file.h"
#include "platform/files.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/version_keeper.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

constexpr int kPages = 65534;

// Field sizes as a real list has them: a 60-byte URL, a 30-byte description, a
// response header of about 300 bytes, a CRC signature.
std::unique_ptr<PageRecord> RealisticPage(int i) {
  char number[16];
  std::snprintf(number, sizeof number, "%06d", i);
  auto page = std::make_unique<PageRecord>();
  page->url = std::string("http://www.example-site.test/section/news/article-") + number + ".html";
  page->description = std::string("Example news article ") + number;
  page->header =
      "HTTP/1.0 200 OK\r\n"
      "Date: Mon, 10 Jun 2024 12:00:00 GMT\r\n"
      "Server: Apache/2.4.57 (Debian)\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: 48213\r\n"
      "Connection: close\r\n"
      "Cache-Control: max-age=600\r\n"
      "ETag: \"bc55-61a8c3e2f1a40\"\r\n"
      "Vary: Accept-Encoding\r\n";
  page->signature = "CRC = 0x1a2b3c4d";
  page->first_scanned = 1700000000 + i;
  page->last_scanned = 1718020800 + i;
  page->last_updated = 1717000000 + i;
  page->frequency = i % 4;
  page->changed = i % 2;
  return page;
}

// One pages file shared by every benchmark, written once.
struct Fixture {
  Fixture() {
    for (int i = 0; i < kPages; ++i) doc.AddPageRecord(RealisticPage(i));
    bytes = StorePagesFile(doc.pages());
    path = dir.File("Pages.VGL");
    doc.SaveAs(path);
  }
  test::TempDir dir;
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  ScanQueue queue{nullptr};  // loading and storing scan nothing
  PageList doc{settings, prompt, queue};
  std::vector<std::uint8_t> bytes;
  std::string path;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void Report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.counters["pages"] = kPages;
}

void BM_StorePagesInMemory(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(StorePagesFile(f.doc.pages()));
  Report(state, f.bytes.size());
}
BENCHMARK(BM_StorePagesInMemory)->Unit(benchmark::kMillisecond);

void BM_LoadPagesInMemory(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    PageRecords pages;
    if (!LoadPagesFile(f.bytes, &pages)) state.SkipWithError("load failed");
    state.PauseTiming();  // destroying the pages is not part of the load
    pages.clear();
    state.ResumeTiming();
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_LoadPagesInMemory)->Unit(benchmark::kMillisecond);

// The whole File Open: drop the previous list, read the file, build the list.
void BM_OpenDocument(benchmark::State& state) {
  Fixture& f = Shared();
  PageList doc(f.settings, f.prompt, f.queue);
  for (auto _ : state) {
    if (doc.Open(f.path) != PageList::LoadResult::kLoaded) state.SkipWithError("open failed");
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_OpenDocument)->Unit(benchmark::kMillisecond);

// The whole Save of a changed list: store, write a temporary, flush, rename, flush.
void BM_SaveDocument(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    f.doc.SetModifiedFlag();
    if (!f.doc.Save()) state.SkipWithError("save failed");
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_SaveDocument)->Unit(benchmark::kMillisecond);

// The parts of a save point's write apart: taking the list's pages (their addresses, all the
// UI thread does before the write starts), and storing their bytes under their locks.
void BM_TakePages(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    std::vector<PageRecord*> pages;
    pages.reserve(f.doc.pages().size());
    for (const auto& page : f.doc.pages()) pages.push_back(page.get());
    benchmark::DoNotOptimize(pages.data());
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_TakePages)->Unit(benchmark::kMillisecond);

void BM_StoreTakenPages(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<PageRecord*> pages;
  for (const auto& page : f.doc.pages()) pages.push_back(page.get());
  for (auto _ : state) benchmark::DoNotOptimize(StorePagesFileFrom(pages));
  Report(state, f.bytes.size());
}
BENCHMARK(BM_StoreTakenPages)->Unit(benchmark::kMillisecond);

// A save point's time on the UI thread: until SaveInBackground returns with the write
// started. The write itself is waited for outside the timing.
void BM_SavePointOnTheUiThread(benchmark::State& state) {
  Fixture& f = Shared();
  platform::QueuedUiThread ui;
  f.doc.WriteInBackground(&ui, nullptr);
  for (auto _ : state) {
    f.doc.SetModifiedFlag();
    if (!f.doc.SaveInBackground()) state.SkipWithError("save failed");
    state.PauseTiming();
    f.doc.WaitForSave();
    state.ResumeTiming();
  }
  f.doc.WriteInBackground(nullptr, nullptr);
  Report(state, f.bytes.size());
}
BENCHMARK(BM_SavePointOnTheUiThread)->Unit(benchmark::kMillisecond);

// The UI thread's part of the end of a save point's write after every page was deleted:
// the deleted pages' history handed over to be forgotten. The write has ended before the
// timing starts.
void BM_SavePointEndAfterDeletingAll(benchmark::State& state) {
  Fixture& f = Shared();
  platform::QueuedUiThread ui;
  VersionKeeper keeper{VersionKeeper::StoreToCome{}};  // holds what it is handed
  for (auto _ : state) {
    state.PauseTiming();
    auto doc = std::make_unique<PageList>(f.settings, f.prompt, f.queue);
    for (int i = 0; i < kPages; ++i) doc->AddPageRecord(RealisticPage(i));
    doc->SaveAs(f.dir.File("deleted.vgl"));
    doc->KeepVersions(&keeper);
    doc->WriteInBackground(&ui, nullptr);
    std::vector<PageRecord*> all;
    for (const auto& page : doc->pages()) all.push_back(page.get());
    doc->RemovePages(all);
    if (!doc->SaveInBackground()) state.SkipWithError("save failed");
    while (!ui.WaitForPending(std::chrono::milliseconds(100))) {
    }
    state.ResumeTiming();
    ui.PumpPending();
    state.PauseTiming();
    if (doc->IsSaving()) state.SkipWithError("still writing");
    doc->KeepVersions(nullptr);
    doc.reset();
    state.ResumeTiming();
  }
  Report(state, 0);
}
BENCHMARK(BM_SavePointEndAfterDeletingAll)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ReplaceFileAtomically(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir.File("atomic.bin");
  for (auto _ : state) {
    if (!platform::ReplaceFileAtomically(path, f.bytes)) state.SkipWithError("write failed");
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_ReplaceFileAtomically)->Unit(benchmark::kMillisecond);

// For comparison: the same bytes written in place, without a flush to disk.
void BM_PlainWrite(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string path = f.dir.File("plain.bin");
  for (auto _ : state) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(f.bytes.data()),
              static_cast<std::streamsize>(f.bytes.size()));
    out.close();
    if (!out) state.SkipWithError("write failed");
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond);

void BM_PlainRead(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    std::ifstream in(f.path, std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    benchmark::DoNotOptimize(bytes.data());
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_ReadWholeFile(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<std::uint8_t> bytes;
  for (auto _ : state) {
    if (platform::ReadWholeFile(f.path, kMaxPagesFileSize, &bytes) != platform::ReadResult::kRead)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes.data());
  }
  Report(state, f.bytes.size());
}
BENCHMARK(BM_ReadWholeFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pw
