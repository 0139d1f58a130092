#pragma once
// The command-line program as a user runs it: a fresh folder per test with its own
// settings, a loopback server, and recording programs in place of xdg-open and a browser.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/pages_document.h"
#include "model/page_record.h"
#include "platform/settings.h"
#include "support/silent_prompt.h"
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
    test::SilentPrompt prompt;
    CVigilonDoc document(settings, prompt);
    for (const Sample& sample : samples) {
      auto page = std::make_unique<CUrl>();
      page->url = sample.url;
      page->description = sample.description;
      page->header = sample.header;
      page->changed = sample.changed;
      page->frequency = sample.frequency;
      page->signature = sample.signature;
      page->last_scanned = sample.last_scanned;
      document.AddPageRecord(std::move(page));
    }
    test::WriteFileBytes(pages_, Vector(Bytes(document.StorePages()) + trailer));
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
  std::vector<std::unique_ptr<QProcess>> processes_;
};

}  // namespace pw::test
