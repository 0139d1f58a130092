// How long opening a big page history takes, after a clean end and after an unclean one.
//
//   history_open_bench FOLDER [MEGABYTES]
//
// Makes FOLDER/pagewarden/history.sqlite with MEGABYTES (default 500) of versions that do not
// compress, 100 KB each, 20 to a page, unless it is there already (making 500 MB takes
// about ten seconds). Then opens it three times after a clean end, and three times after
// a process that had it open ended without closing it (a child that leaves by _exit), with
// the file in the page cache, and prints each time. FOLDER then suits XDG_DATA_HOME.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "history/version_store.h"

namespace {

double OpenSeconds(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  pw::history::OpenResult opened = pw::history::VersionStore::Open(path);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (opened.store == nullptr || !opened.reason.empty()) {
    std::fprintf(stderr, "history_open_bench: %s\n", opened.reason.c_str());
    std::exit(1);
  }
  return seconds;
}

// Leaves the history as a process killed with it open would: its log and shared memory.
void EndUncleanly(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    pw::history::OpenResult opened = pw::history::VersionStore::Open(path);
    ::_exit(opened.store != nullptr ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "history_open_bench: the child could not open the history\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: history_open_bench FOLDER [MEGABYTES]\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/pagewarden/history.sqlite";
  const long megabytes = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 500;
  const pw::history::Limits limits{20, (megabytes + 100) << 20};
  if (!std::filesystem::exists(path)) {
    pw::history::OpenResult opened = pw::history::VersionStore::Open(path, limits);
    if (opened.store == nullptr) {
      std::fprintf(stderr, "history_open_bench: %s\n", opened.reason.c_str());
      return 1;
    }
    std::mt19937 random(7);
    std::vector<pw::history::NewVersion> batch;
    const long versions = megabytes * 10;
    for (long n = 0; n < versions; ++n) {
      pw::history::NewVersion& added = batch.emplace_back();
      added.url = "http://example.org/page/" + std::to_string(n / 20);
      added.version = {n, "HTTP/1.1 200 OK", "text/html", std::string(100 * 1024, '\0')};
      for (char& c : added.version.body) c = static_cast<char>(random());
      if (batch.size() == 50 || n + 1 == versions) {
        if (!opened.store->AddAll(batch)) {
          std::fprintf(stderr, "history_open_bench: %s\n", opened.store->LastError().c_str());
          return 1;
        }
        batch.clear();
      }
    }
  }
  std::printf("History of %.0f MB:", std::filesystem::file_size(path) / 1e6);
  OpenSeconds(path);  // into the page cache
  std::printf(" open after a clean end");
  for (int run = 0; run < 3; ++run) std::printf(" %.1f ms", OpenSeconds(path) * 1e3);
  std::printf("; after an unclean end");
  for (int run = 0; run < 3; ++run) {
    EndUncleanly(path);
    std::printf(" %.1f ms", OpenSeconds(path) * 1e3);
  }
  std::printf("\n");
  return 0;
}
