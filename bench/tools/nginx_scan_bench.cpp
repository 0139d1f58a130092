// Whole-program scans against a real web server: Debian's nginx, started here on a free
// loopback port with its own configuration and folders, serves PAGES pages, half of them
// static files (answered with a Last-Modified header, so a check reads only the header) and
// half through server-side includes (no Last-Modified, so a check reads and sums the whole
// text). Beside it, the plain C client fetches the same pages with 16 connections.
//
//   nginx_scan_bench PAGEWARDEN-CLI PLAIN-CLIENT [PAGES...]
//       prints one line per page count: both rates and their ratio
//   nginx_scan_bench --serve DIR [PAGES]
//       sets the site and DIR/pages.vgl up, starts nginx, prints its port, and serves
//       until SIGINT or SIGTERM (for timing commands against the same site by hand)
//   nginx_scan_bench --history PAGEWARDEN-CLI [PAGES]
//       `scan --all` of a new list (every page new) with the page history kept against the
//       same without it (its folder cannot be made), then a second scan with nothing
//       changed, each pair in turn; then the history's size after two rounds that changed
//       every page; beside the wall times, the median CPU time of each kind of scan
//
// Both programs are timed from outside, from their start to their exit, the cli's loading
// and saving of the pages file included; the cli's checks alone are that time less what
// `pagewarden-cli seen` takes to start, load, save the same list and exit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/page_list.h"
#include "document/pages_file.h"
#include "platform/files.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace {

constexpr int kClientConnections = 16;
constexpr int kRuns = 3;  // timed runs of each program per page count, after one warm-up

std::string PagePath(int i) {
  return i % 2 == 0 ? "/static/" + std::to_string(i) + ".html"
                    : "/ssi/" + std::to_string(i) + ".shtml";
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// A little under 3 KB of text in 40 lines, different for every page.
std::string Lines(int page, int count) {
  std::string text;
  for (int line = 0; line < count; ++line)
    text += "<p>Page " + std::to_string(page) + ", line " + std::to_string(line) +
            ": a sentence of ordinary text to read.</p>\n";
  return text;
}

class Site {
 public:
  Site(const std::string& root, int pages) : root_(root), pages_(pages) {}
  ~Site() { Stop(); }

  bool Write() {
    for (const char* folder :
         {"/site", "/site/static", "/site/ssi", "/site/parts", "/tmp", "/logs"})
      if (mkdir((root_ + folder).c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (!WriteText(root_ + "/site/parts/head.html",
                   "<html><head><title>A page</title></head><body>\n<h1>The site</h1>\n") ||
        !WriteText(root_ + "/site/parts/foot.html",
                   "<p>The end of the page.</p>\n</body></html>\n"))
      return false;
    std::string paths;
    for (int i = 0; i < pages_; ++i) {
      const std::string path = PagePath(i);
      const std::string text = i % 2 == 0 ? "<html><body>\n" + Lines(i, 40) + "</body></html>\n"
                                          : "<!--#include virtual=\"/parts/head.html\" -->\n" +
                                                Lines(i, 36) +
                                                "<!--#include virtual=\"/parts/foot.html\" -->\n";
      if (!WriteText(root_ + "/site" + path, text)) return false;
      paths += path + "\n";
    }
    return WriteText(root_ + "/paths.txt", paths);
  }

  // Starts nginx on a free loopback port; a port taken between the choice and nginx's bind
  // is retried with another.
  bool Start() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      if (port_ <= 0 || !WriteConfig()) return false;
      nginx_ = fork();
      if (nginx_ == 0) {
        const std::string prefix = root_ + "/";
        execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", (root_ + "/nginx.conf").c_str(), "-e",
               (root_ + "/logs/error.log").c_str(), "-g", "daemon off;",
               static_cast<char*>(nullptr));
        _exit(127);
      }
      if (nginx_ < 0) return false;
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(nginx_, &status, WNOHANG) == nginx_) {
          nginx_ = -1;
          break;  // it could not start (most likely the port): try another
        }
        if (Answers()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      Stop();
    }
    std::fprintf(stderr, "nginx did not start; see %s/logs/error.log\n", root_.c_str());
    return false;
  }

  void Stop() {
    if (nginx_ <= 0) return;
    kill(nginx_, SIGTERM);  // a fast shutdown; the workers end with the master
    int status = 0;
    waitpid(nginx_, &status, 0);
    nginx_ = -1;
  }

  int port() const { return port_; }
  std::string Url(int i) const { return "http://127.0.0.1:" + std::to_string(port_) + PagePath(i); }
  std::string paths_file() const { return root_ + "/paths.txt"; }

 private:
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
      port = ntohs(address.sin_port);
    if (fd >= 0) close(fd);
    return port;
  }

  bool WriteConfig() const {
    const std::string& r = root_;
    std::string config;
    // Run as the super-user, nginx would hand its workers to "nobody", who cannot read
    // this folder.
    if (geteuid() == 0) config += "user root root;\n";
    config += "worker_processes auto;\npid " + r + "/nginx.pid;\n";
    config += "events { worker_connections 4096; }\n";
    config += "http {\n  access_log off;\n  default_type text/html;\n";
    config += "  types { text/html html shtml; }\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
      config += std::string("  ") + temp + "_temp_path " + r + "/tmp/" + temp + ";\n";
    config += "  server {\n    listen 127.0.0.1:" + std::to_string(port_) + " backlog=4096;\n";
    config += "    root " + r + "/site;\n    location /ssi/ { ssi on; }\n  }\n}\n";
    return WriteText(r + "/nginx.conf", config);
  }

  bool Answers() const {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return connected;
  }

  std::string root_;
  int pages_;
  int port_ = 0;
  pid_t nginx_ = -1;
};

// Runs `argv` with stdout to `out_path` (or /dev/null) and returns its wall seconds, or a
// negative number when it did not exit with 0. `cpu`, when given, receives its CPU seconds
// (user and system, all its threads).
double TimeProcess(const std::vector<std::string>& argv, const std::string& home,
                   const std::string& out_path = "/dev/null", const std::string& data_home = "",
                   double* cpu = nullptr) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (data_home.empty() ? home + "/data" : data_home).c_str(), 1);
    if (!data_home.empty()) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDERR_FILENO);  // the history's reason, when it cannot be opened
    }
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (cpu != nullptr) {
    *cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", args[0], status);
    return -1;
  }
  return seconds;
}

// The pages file for the site, its bytes kept so every run starts from the same list.
std::vector<std::uint8_t> PagesFile(const Site& site, int pages) {
  pw::platform::MemorySettings settings;
  pw::test::ScriptedPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList document(settings, prompt, queue);
  for (int i = 0; i < pages; ++i) {
    auto page = std::make_unique<pw::PageRecord>();
    page->url = site.Url(i);
    page->description = "Page " + std::to_string(i);
    document.AddPageRecord(std::move(page));
  }
  return pw::StorePagesFile(document.pages());
}

// How many pages of the saved list were reached (not "Unavailable").
int PagesReached(const std::string& file) {
  pw::PageRecords pages;
  std::string error;
  if (pw::ReadPagesFile(file, &pages, &error) != pw::PagesFileRead::kRead) return -1;
  int reached = 0;
  for (const auto& page : pages) {
    pw::PageLock lock(page->mutex());
    if (!page->header.empty()) ++reached;
  }
  return reached;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Compare(const std::string& cli, const std::string& client, int pages) {
  pw::test::TempDir dir;
  Site site(dir.path(), pages);
  if (!site.Write() || !site.Start()) return 1;
  const std::string file = dir.File("pages.vgl");
  const std::vector<std::uint8_t> bytes = PagesFile(site, pages);
  const std::vector<std::string> client_args = {
      client, std::to_string(site.port()), site.paths_file(), std::to_string(kClientConnections)};
  const std::vector<std::string> cli_args = {cli, "scan", file, "--all"};
  // What the command does around its checks: start, load the list, save it (flushed to
  // disk) and exit. `seen` does just that to the same list, every page of which the scan
  // has just marked changed.
  const std::vector<std::string> seen_args = {cli, "seen", file};
  std::vector<double> client_times;
  std::vector<double> cli_times;
  std::vector<double> around_times;
  for (int run = 0; run <= kRuns; ++run) {
    const double client_seconds = TimeProcess(client_args, dir.path(), dir.File("client.out"));
    std::ifstream result(dir.File("client.out"));
    int fetched = 0;
    int failed = 0;
    result >> fetched >> failed;
    if (client_seconds < 0 || fetched != pages || failed != 0) {
      std::fprintf(stderr, "the plain client fetched %d of %d pages, %d failed\n", fetched, pages,
                   failed);
      return 1;
    }
    if (!pw::platform::ReplaceFileAtomically(file, bytes)) return 1;
    const double cli_seconds = TimeProcess(cli_args, dir.path());
    if (cli_seconds < 0) return 1;
    if (const int reached = PagesReached(file); reached != pages) {
      std::fprintf(stderr, "pagewarden-cli reached %d of %d pages\n", reached, pages);
      return 1;
    }
    const double around_seconds = TimeProcess(seen_args, dir.path());
    if (around_seconds < 0) return 1;
    if (run == 0) continue;  // the warm-up fills nginx's and the kernel's caches
    client_times.push_back(client_seconds);
    cli_times.push_back(cli_seconds);
    around_times.push_back(around_seconds);
  }
  const double client_rate = pages / Median(client_times);
  const double cli_rate = pages / Median(cli_times);
  const double around = Median(around_times);
  const double check_rate = pages / std::max(Median(cli_times) - around, 1e-3);
  std::printf(
      "Against nginx on loopback (%d pages, half static, half server-side includes): plain client "
      "(%d connections) %.0f pages/s; pagewarden-cli scan --all %.0f pages/s (%.2f of the "
      "client), its checks alone %.0f pages/s (%.2f), start, load, save and exit %.0f ms\n",
      pages, kClientConnections, client_rate, cli_rate, cli_rate / client_rate, check_rate,
      check_rate / client_rate, around * 1e3);
  return 0;
}

// Bytes of the files in `folder` whose names start with `prefix`.
std::uintmax_t FolderBytes(const std::string& folder, const std::string& prefix) {
  std::error_code error;
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) bytes += entry.file_size(error);
  }
  return bytes;
}

int CompareHistory(const std::string& cli, int pages) {
  pw::test::TempDir dir;
  Site site(dir.path(), pages);
  if (!site.Write() || !site.Start()) return 1;
  const std::vector<std::uint8_t> bytes = PagesFile(site, pages);
  const std::string kept_file = dir.File("kept.vgl");
  const std::string plain_file = dir.File("plain.vgl");
  // A file where the history's folder would be: it cannot be made, so nothing is kept.
  const std::string no_history = dir.File("not-a-folder");
  if (!WriteText(no_history, "")) return 1;
  std::vector<double> first_ratios;
  std::vector<double> second_ratios;
  std::vector<double> first_kept;
  std::vector<double> first_plain;
  // CPU seconds of each scan, for a figure that the machine's other load moves far less.
  std::vector<double> cpu_kept;
  std::vector<double> cpu_plain;
  std::vector<double> cpu_kept_again;
  std::vector<double> cpu_plain_again;
  for (int run = 0; run <= kRuns; ++run) {
    const std::string data = dir.File("data-" + std::to_string(run));
    std::filesystem::create_directories(data);
    if (!pw::platform::ReplaceFileAtomically(kept_file, bytes) ||
        !pw::platform::ReplaceFileAtomically(plain_file, bytes))
      return 1;
    double cpu[4] = {};
    const double kept =
        TimeProcess({cli, "scan", kept_file, "--all"}, dir.path(), "/dev/null", data, &cpu[0]);
    const double plain = TimeProcess({cli, "scan", plain_file, "--all"}, dir.path(), "/dev/null",
                                     no_history, &cpu[1]);
    const double kept_again =
        TimeProcess({cli, "scan", kept_file, "--all"}, dir.path(), "/dev/null", data, &cpu[2]);
    const double plain_again = TimeProcess({cli, "scan", plain_file, "--all"}, dir.path(),
                                           "/dev/null", no_history, &cpu[3]);
    if (kept < 0 || plain < 0 || kept_again < 0 || plain_again < 0) return 1;
    if (PagesReached(kept_file) != pages || PagesReached(plain_file) != pages) {
      std::fprintf(stderr, "a scan did not reach every page\n");
      return 1;
    }
    std::filesystem::remove_all(data);
    if (run == 0) continue;
    first_ratios.push_back(plain / kept);
    second_ratios.push_back(plain_again / kept_again);
    first_kept.push_back(kept);
    first_plain.push_back(plain);
    cpu_kept.push_back(cpu[0]);
    cpu_plain.push_back(cpu[1]);
    cpu_kept_again.push_back(cpu[2]);
    cpu_plain_again.push_back(cpu[3]);
  }

  // Two rounds that change every page: the new list, then every text rewritten.
  const std::string data = dir.File("data-size");
  std::filesystem::create_directories(data);
  if (!pw::platform::ReplaceFileAtomically(kept_file, bytes) ||
      TimeProcess({cli, "scan", kept_file, "--all"}, dir.path(), "/dev/null", data) < 0)
    return 1;
  const std::uintmax_t one_round = FolderBytes(data + "/pagewarden", "history.sqlite");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new Last-Modified second
  for (int i = 0; i < pages; ++i) {
    const std::string text = "<html><body>\n<p>Changed.</p>\n" + Lines(i, 40) + "</body></html>\n";
    if (!WriteText(dir.File("site") + PagePath(i), text)) return 1;
  }
  if (TimeProcess({cli, "scan", kept_file, "--all"}, dir.path(), "/dev/null", data) < 0) return 1;
  const std::uintmax_t two_rounds = FolderBytes(data + "/pagewarden", "history.sqlite");
  std::printf(
      "Page history against nginx (%d pages): scan --all of a new list %.0f ms kept, %.0f ms "
      "without (%.2f as fast); second scan, nothing changed, %.2f as fast; the history after one "
      "round %.1f MB, after two changed rounds %.1f MB; CPU (user+sys) new list %.2f s kept, "
      "%.2f s without, second scan %.2f s kept, %.2f s without\n",
      pages, Median(first_kept) * 1e3, Median(first_plain) * 1e3, Median(first_ratios),
      Median(second_ratios), one_round / 1e6, two_rounds / 1e6, Median(cpu_kept), Median(cpu_plain),
      Median(cpu_kept_again), Median(cpu_plain_again));
  return 0;
}

int Serve(const std::string& root, int pages) {
  Site site(root, pages);
  if (!site.Write() || !site.Start()) return 1;
  const std::vector<std::uint8_t> bytes = PagesFile(site, pages);
  if (!pw::platform::ReplaceFileAtomically(root + "/pages.vgl", bytes)) return 1;
  std::printf("%d\n", site.port());
  std::fflush(stdout);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--history")
    return CompareHistory(argv[2], argc > 3 ? std::atoi(argv[3]) : 10000);
  if (argc >= 3 && std::string(argv[1]) == "--serve")
    return Serve(argv[2], argc > 3 ? std::atoi(argv[3]) : 10000);
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: nginx_scan_bench PAGEWARDEN-CLI PLAIN-CLIENT [PAGES...]\n"
                 "       nginx_scan_bench --serve DIR [PAGES]\n"
                 "       nginx_scan_bench --history PAGEWARDEN-CLI [PAGES]\n");
    return 2;
  }
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {10000, 20000};
  for (int pages : counts)
    if (pages <= 0 || Compare(argv[1], argv[2], pages) != 0) return 1;
  return 0;
}
