// Peak memory of `pagewarden-cli scan --all` over 10,000 pages served on loopback:
//   cli_scan_memory PATH-TO-PAGEWARDEN-CLI
// Prints one line: the pages, the seconds taken and the child's peak resident size.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "document/page_list.h"
#include "document/pages_file.h"
#include "platform/files.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace {

constexpr int kPages = 10000;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cli_scan_memory PAGEWARDEN-CLI\n");
    return 2;
  }
  pw::test::TempDir dir;
  pw::test::TestHttpServer server;
  // The 200 lines come to 7,690 bytes: 36 fixed characters a line and 490 digits. Every path gets
  // this same body.
  std::string body;
  for (int line = 0; line < 200; ++line)
    body += "<p>A line of the page, number " + std::to_string(line) + "</p>\r\n";
  pw::platform::MemorySettings settings;
  pw::test::ScriptedPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList document(settings, prompt, queue);
  for (int i = 0; i < kPages; ++i) {
    const std::string path = "/" + std::to_string(i);
    server.SetResponse(path, pw::test::TestHttpServer::Response(
                                 "HTTP/1.0 200 OK\r\nContent-Type: text/html", body));
    auto page = std::make_unique<pw::PageRecord>();
    page->url = server.Url(path);
    page->description = "Page " + std::to_string(i);
    // One page in ten, 1,000 of the 10,000, also asks for a local copy, so the peak covers both
    // kinds.
    page->keep_local_copy = i % 10 == 0;
    document.AddPageRecord(std::move(page));
  }
  const std::string file = dir.File("pages.vgl");
  const auto bytes = pw::StorePagesFile(document.pages());
  // The list has to be on disk before the fork, since the child is given only its path.
  if (!pw::platform::ReplaceFileAtomically(file, bytes)) return 1;

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // Keeps the child's configuration folder inside the temporary one, away from the user's own.
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    execl(argv[1], argv[1], "scan", file.c_str(), "--all", static_cast<char*>(nullptr));
    // Reached only when execl fails. The parent then sees a non-zero status and prints no
    // measurement.
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // RUSAGE_CHILDREN counts only children already waited for, so this must follow waitpid. On Linux
  // ru_maxrss is in KiB, hence the division: 51200 prints as 50.0 MiB.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "pagewarden-cli failed (status %d)\n", status);
    return 1;
  }
  std::printf("cli scan peak memory: %d pages in %.1f s, peak resident %.1f MiB\n", kPages, seconds,
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
