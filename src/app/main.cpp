// pagewarden: the desktop program. Tells its user when web pages change.

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

#include "app/main_frame.h"
#include "app/single_instance.h"
#include "app/vigilon_app.h"
#include "platform/files.h"
#include "platform/qt/console.h"
#include "platform/qt/qt_settings.h"

namespace {

constexpr int kInterruptPollMs = 200;

}  // namespace

int main(int argc, char** argv) {
  pw::platform::IgnoreFileSizeLimitSignal();
  QApplication application(argc, argv);
  QApplication::setApplicationName("pagewarden");
  QApplication::setApplicationDisplayName("Pagewarden");
  QApplication::setApplicationVersion(PAGEWARDEN_VERSION);
  QGuiApplication::setDesktopFileName("org.example.pagewarden");
  // The window hides to the tray and message boxes may close while it is hidden; the
  // program ends when its window is closed, not when no window is visible.
  QApplication::setQuitOnLastWindowClosed(false);

  QCommandLineParser parser;
  parser.setApplicationDescription("Tells you when web pages change.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption minimized("minimized", "Start hidden, with only the icon in the tray.");
  parser.addOption(minimized);
  parser.addPositionalArgument("FILE", "The pages file to open.", "[FILE]");
  parser.process(application);

  pw::CVigilonApp::Options options;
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
  pw::CVigilonApp app(settings, prompt);
  QObject::connect(&app, &pw::CVigilonApp::closed, &application, &QCoreApplication::quit,
                   Qt::QueuedConnection);
  if (!app.InitInstance(options)) return 1;
  QObject::connect(&instance, &pw::SingleInstance::openRequested, &app,
                   &pw::CVigilonApp::OnOpenRequest);

  QTimer interrupt_poll;
  QObject::connect(&interrupt_poll, &QTimer::timeout, [&] {
    if (interrupt.interrupted() && app.main_frame() != nullptr) app.main_frame()->close();
  });
  interrupt_poll.start(kInterruptPollMs);
  QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] {
    if (app.main_frame() != nullptr) app.main_frame()->close();
  });
  return application.exec();
}
