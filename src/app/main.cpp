// pagewarden: the desktop program. Tells its user when web pages change.

#include <cstdio>
#include <string>

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "app/desktop_app.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "platform/disposal.h"
#include "platform/files.h"
#include "platform/qt/console.h"
#include "platform/qt/qt_settings.h"

namespace {

constexpr int kInterruptPollMs = 200;

// The options; `minimized` receives --minimized.
void SetUpParser(QCommandLineParser& parser, const QCommandLineOption& minimized) {
  parser.setApplicationDescription("Tells you when web pages change.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(minimized);
  parser.addPositionalArgument("FILE", "The pages file to open.", "[FILE]");
}

// --help and --version print their text without a display to show a window on.
bool AsksForTextOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--") break;
    if (argument == "-h" || argument == "--help" || argument == "--help-all" || argument == "-v" ||
        argument == "--version") {
      return true;
    }
  }
  return false;
}

void SetNames() {
  QCoreApplication::setApplicationName("pagewarden");
  QCoreApplication::setApplicationVersion(PAGEWARDEN_VERSION);
}

}  // namespace

int main(int argc, char** argv) {
  pw::platform::IgnoreFileSizeLimitSignal();
  pw::platform::MergeFreedMemoryAtOnce();
  const QCommandLineOption minimized("minimized", "Start hidden, with only the icon in the tray.");
  if (AsksForTextOnly(argc, argv)) {
    QCoreApplication core(argc, argv);
    SetNames();
    QCommandLineParser parser;
    SetUpParser(parser, minimized);
    parser.process(core);  // prints and exits
    return 0;
  }
  QApplication application(argc, argv);
  SetNames();
  QApplication::setApplicationDisplayName("Pagewarden");
  QGuiApplication::setDesktopFileName("org.example.pagewarden");
  // The window hides to the tray and message boxes may close while it is hidden; the
  // program ends when its window is closed, not when no window is visible.
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  SetUpParser(parser, minimized);
  parser.process(application);

  pw::DesktopApp::Options options;
  options.minimized = parser.isSet(minimized);
  const QStringList files = parser.positionalArguments();
  QString absolute;
  if (!files.isEmpty()) {
    options.file = QFile::encodeName(files.front()).toStdString();
    absolute = QFileInfo(files.front()).absoluteFilePath();
  }

  pw::SingleInstance instance(pw::SingleInstance::RuntimeFolder());
  switch (instance.ClaimOrHandOver(absolute, !options.minimized)) {
    case pw::SingleInstance::Claim::kHandedOver:
      return 0;
    case pw::SingleInstance::Claim::kNoAnswer:
      std::fputs("pagewarden: Pagewarden is running but does not answer\n", stderr);
      return 1;
    case pw::SingleInstance::Claim::kFirst:
      break;
  }

  // Ctrl+C, and the end of a session that sends SIGTERM, close the window as Exit does, so
  // the list is saved; one that comes during the start closes it once the loop runs.
  pw::platform::InterruptCatcher interrupt;
  pw::platform::QtSettings settings;
  pw::QtPrompt prompt;
  pw::DesktopApp app(settings, prompt);
  QObject::connect(&app, &pw::DesktopApp::closed, &application, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  if (!app.Start(options)) return 1;
  QObject::connect(&instance, &pw::SingleInstance::openRequested, &app,
                   &pw::DesktopApp::OnOpenRequest);

  QTimer interrupt_poll;
  QObject::connect(&interrupt_poll, &QTimer::timeout, [&] {
    // Taken once: a close the user kept open (a failed save) is not asked again and again.
    if (interrupt.TakeInterrupt() && app.main_window() != nullptr) app.main_window()->close();
  });
  interrupt_poll.start(kInterruptPollMs);
  QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] {
    if (app.main_window() != nullptr) app.main_window()->close();
  });
  return application.exec();
}
