// pagewarden-cli scan --all of the nginx site of nginx_scan_bench, once with no page's watch
// rules set and once with a selector on every page, taking turns, in one run of this tool.
//
//   rules_scan_bench PAGEWARDEN-CLI NGINX-SCAN-BENCH [PAGES]
//
// NGINX-SCAN-BENCH --serve sets the site and its pages file up and serves it. Each scan
// starts from the same pages file and has a page history of its own: empty for the scan
// without rules, the rules of every page alone for the other, so that neither keeps or
// compares versions the other does not. Prints both rates and their ratio, the median of
// five runs each after a warm-up, and the median CPU time of the program's scans.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "compare/watch_rules.h"
#include "document/pages_file.h"
#include "history/version_store.h"
#include "platform/files.h"
#include "support/test_util.h"

namespace {

constexpr int kRuns = 5;

// What one scan took: wall seconds, and the CPU seconds (user and system) of the process.
struct Took {
  double wall = -1;
  double cpu = 0;
};

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// Runs `argv` with the data folder `data` and returns what it took; a negative wall time
// when it did not exit with 0.
Took TimeProcess(const std::vector<std::string>& argv, const std::string& home,
                 const std::string& data) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const int out = open("/dev/null", O_WRONLY);
    dup2(out, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  Took took;
  took.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  took.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
    took.wall = -1;
  }
  return took;
}

// A fresh page history in `data`, with `rules` for every page of `pages` (none when empty).
bool FreshHistory(const std::string& data, const pw::PageRecords& pages,
                  const pw::compare::WatchRules& rules) {
  std::filesystem::remove_all(data);
  std::filesystem::create_directories(data + "/pagewarden");
  if (rules.IsEmpty()) return true;
  pw::history::OpenResult opened =
      pw::history::VersionStore::Open(data + "/pagewarden/history.sqlite");
  if (opened.store == nullptr) return false;
  const std::string text = pw::compare::SerializeRules(rules);
  for (const auto& page : pages)
    if (!opened.store->SetRules(page->url, text)) return false;
  return true;
}

// How many pages of the saved list were reached (not "Unavailable").
int PagesReached(const std::string& file) {
  pw::PageRecords pages;
  std::string error;
  if (pw::ReadPagesFile(file, &pages, &error) != pw::PagesFileRead::kRead) return -1;
  int reached = 0;
  for (const auto& page : pages)
    if (!page->header.empty()) ++reached;
  return reached;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: rules_scan_bench PAGEWARDEN-CLI NGINX-SCAN-BENCH [PAGES]\n");
    return 2;
  }
  const std::string cli = argv[1];
  const int pages = argc > 3 ? std::atoi(argv[3]) : 10000;
  pw::test::TempDir dir;
  const std::string site = dir.File("site");
  std::filesystem::create_directories(site);
  int from_server[2];
  if (pipe(from_server) != 0) return 1;
  const pid_t server = fork();
  if (server == 0) {
    dup2(from_server[1], STDOUT_FILENO);
    execl(argv[2], argv[2], "--serve", site.c_str(), std::to_string(pages).c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(from_server[1]);
  char port[16] = {};
  const bool started = read(from_server[0], port, sizeof port - 1) > 0;
  int result = 1;
  const std::string file = site + "/pages.vgl";
  std::vector<std::uint8_t> bytes;
  pw::PageRecords records;
  std::string error;
  if (started) bytes = pw::test::ReadFileBytes(file);
  if (!bytes.empty() && pw::ReadPagesFile(file, &records, &error) == pw::PagesFileRead::kRead) {
    pw::compare::WatchRules rules;
    rules.selector_kind = pw::compare::WatchRules::Selector::kCss;
    rules.selector = "p";  // the 36 or 40 lines of text of every page, not its heading
    const std::string plain = dir.File("plain");
    const std::string watched = dir.File("watched");
    std::vector<double> plain_times;
    std::vector<double> watched_times;
    std::vector<double> plain_cpu;
    std::vector<double> watched_cpu;
    result = 0;
    for (int run = 0; run <= kRuns && result == 0; ++run) {
      for (const bool with_rules : {false, true}) {
        const std::string& data = with_rules ? watched : plain;
        if (!FreshHistory(data, records, with_rules ? rules : pw::compare::WatchRules{}) ||
            !pw::platform::ReplaceFileAtomically(file, bytes)) {
          result = 1;
          break;
        }
        const Took took = TimeProcess({cli, "scan", file, "--all"}, dir.path(), data);
        if (took.wall < 0 || PagesReached(file) != pages) {
          std::fprintf(stderr, "the scan %s rules failed or missed pages\n",
                       with_rules ? "with" : "without");
          result = 1;
          break;
        }
        if (run > 0) {
          (with_rules ? watched_times : plain_times).push_back(took.wall);
          (with_rules ? watched_cpu : plain_cpu).push_back(took.cpu);
        }
      }
    }
    if (result == 0) {
      const double plain_rate = pages / Median(plain_times);
      const double watched_rate = pages / Median(watched_times);
      std::printf(
          "pagewarden-cli scan --all against nginx (%d pages, half static, half server-side "
          "includes): without rules %.0f pages/s; with the selector \"p\" on every page %.0f "
          "pages/s (%.2f of without); CPU (user and system) of a scan %.2f s without, %.2f s "
          "with\n",
          pages, plain_rate, watched_rate, watched_rate / plain_rate, Median(plain_cpu),
          Median(watched_cpu));
    }
  }
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  return result;
}
