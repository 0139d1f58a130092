#pragma once
// The command-line program as a user runs it: a fresh folder per test with its own
// settings, a loopback server, and recording programs in place of xdg-open and a browser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>

#include "document/page_list.h"
#include "document/pages_file.h"
#include "model/page_record.h"
#include "platform/settings.h"
#include "support/scripted_prompt.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace pw::test {

using namespace std::chrono_literals;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string Bytes(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}
inline std::vector<std::uint8_t> Vector(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A page as a sample pages file holds it.
struct Sample {
  std::string url;
  std::string description;
  std::string header = "HTTP/1.0 200 OK\r\n";
  std::int32_t changed = 0;
  std::int32_t frequency = kDaily;
  std::string signature = "";
  std::int32_t last_scanned = 0;
};

// A pseudo-terminal for a program's stderr, so that it shows what it shows a person.
class Terminal {
 public:
  Terminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
      device_ = ::ptsname(master_);
  }
  ~Terminal() {
    if (master_ >= 0) ::close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  const std::string& device() const { return device_; }
  // What the program wrote, up to and including `text`; all there is at the deadline.
  std::string ReadUntil(const std::string& text, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (seen_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{master_, POLLIN, 0};
      if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
    return seen_;
  }

 private:
  int master_ = -1;
  std::string device_;
  std::string seen_;
};

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("config"));
    std::filesystem::create_directories(dir_.File("data"));
    std::filesystem::create_directories(dir_.File("runtime"));
    std::filesystem::permissions(dir_.File("runtime"), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(dir_.File("bin"));
    for (const char* name : {"xdg-open", "browser"}) {
      const std::string script =
          std::string("#!/bin/sh\n") + "out=\"$(dirname \"$0\")/" + name + "\"\n" +
          "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n" +
          "mv \"$out.tmp\" \"$out.args\"\n";
      test::WriteFileBytes(dir_.File(std::string("bin/") + name), Vector(script));
      std::filesystem::permissions(dir_.File(std::string("bin/") + name),
                                   std::filesystem::perms::owner_all);
    }
    pages_ = dir_.File("pages.vgl");
  }

  // `error_file`, when given, takes the program's stderr (a terminal's device, say).
  QProcess* Start(const std::vector<std::string>& arguments, const std::string& error_file = "") {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(dir_.File("config")));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(dir_.File("data")));
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_.File("runtime")));
    environment.insert("HOME", QString::fromStdString(dir_.path()));
    environment.insert("PATH",
                       QString::fromStdString(dir_.File("bin")) + ":" + environment.value("PATH"));
    // Proxies only as a test sets them, never the machine's.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
      environment.remove(name);
    }
    for (const auto& [name, value] : environment_)
      environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QString::fromStdString(dir_.path()));
    if (!error_file.empty()) process->setStandardErrorFile(QString::fromStdString(error_file));
    QStringList list;
    for (const std::string& argument : arguments)
      list << QString::fromLocal8Bit(argument.data(), static_cast<qsizetype>(argument.size()));
    process->start(PAGEWARDEN_CLI, list);
    process->waitForStarted();
    processes_.push_back(std::move(process));
    return processes_.back().get();
  }
  static Outcome Finish(QProcess* process) {
    Outcome run;
    if (!process->waitForFinished(60000)) process->kill();
    run.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.out = process->readAllStandardOutput().toStdString();
    run.err = process->readAllStandardError().toStdString();
    return run;
  }
  Outcome Cli(const std::vector<std::string>& arguments) { return Finish(Start(arguments)); }

  void WritePages(const std::vector<Sample>& samples, const std::string& trailer = "") {
    platform::MemorySettings settings;
    test::ScriptedPrompt prompt;
    ScanQueue queue(nullptr);
    PageList document(settings, prompt, queue);
    for (const Sample& sample : samples) {
      auto page = std::make_unique<PageRecord>();
      page->url = sample.url;
      page->description = sample.description;
      page->header = sample.header;
      page->changed = sample.changed;
      page->frequency = sample.frequency;
      page->signature = sample.signature;
      page->last_scanned = sample.last_scanned;
      document.AddPageRecord(std::move(page));
    }
    test::WriteFileBytes(pages_, Vector(Bytes(StorePagesFile(document.pages())) + trailer));
  }
  std::string PagesBytes() { return Bytes(test::ReadFileBytes(pages_)); }
  QJsonArray Dump() {
    const Outcome run = Cli({"dump", pages_});
    EXPECT_EQ(run.code, 0) << run.err;
    return QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).array();
  }
  std::string Setting(const char* key) {
    QSettings file(QString::fromStdString(dir_.File("config/Morvane Corp/Lumenfair.conf")),
                   QSettings::IniFormat);
    return file.value(key).toString().toStdString();
  }
  // The arguments that a recording program was started with; empty after 10 s without.
  std::vector<std::string> ArgumentsOf(const std::string& name) {
    const std::string file = dir_.File("bin/" + name + ".args");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);  // another process: nothing to wait on but its file
    std::vector<std::string> arguments;
    if (!std::filesystem::exists(file)) return arguments;
    std::string current;
    for (char c : Bytes(test::ReadFileBytes(file))) {
      if (c == '\0') {
        arguments.push_back(current);
        current.clear();
      } else {
        current.push_back(c);
      }
    }
    return arguments;
  }
  static std::string Ok(const std::string& body, const std::string& extra = "") {
    return TestHttpServer::Response("HTTP/1.0 200 OK" + extra, body);
  }

  test::TempDir dir_;
  TestHttpServer server_;
  std::string pages_;
  std::vector<std::pair<std::string, std::string>> environment_;  // for the programs started
  std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace pw::test
