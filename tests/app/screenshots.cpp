// pagewarden_screenshots FOLDER: the main window's pictures for the README, made by the
// program itself from a sample pages file: Details, Large Icons, the hint card over an empty
// list, and Only Updated Pages. Run it under a window manager (Xvfb, openbox) to include the
// window's frame; on the offscreen platform it draws the window alone. Everything it writes
// besides the pictures goes to a temporary folder: nothing of the user's is touched.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTreeView>

#include "app/desktop_app.h"
#include "app/main_window.h"
#include "platform/settings.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"
#include "view/actions.h"
#include "view/page_list_view.h"

namespace {

// One row of the sample list. WriteSample turns the two flags into the record's changed value and
// its header.
struct SamplePage {
  const char* description;
  const char* url;
  bool changed;
  bool reached;
};

// Three rows are changed, one was never reached and the rest are plain, so the pictures show pages
// in different states.
const SamplePage kSamples[] = {
    {"Morning news", "https://news.example.org/", true, true},
    {"Weather", "https://weather.example.net/city", true, true},
    {"Old blog", "http://blog.example.com/", false, false},
    {"Train times", "https://trains.example.com/timetable", false, true},
    {"Recipes of the week", "https://food.example.org/recipes", false, true},
    {"City council minutes", "https://council.example.gov/minutes", false, true},
    {"Art gallery", "https://art.example.org/exhibitions", true, true},
    {"Library opening hours", "https://library.example.org/hours", false, true},
};
// Must match a description in kSamples exactly; otherwise the loop in main queues nothing and no
// page is shown as updating.
constexpr const char* kQueued = "City council minutes";

// Runs the event loop for at least ms milliseconds instead of sleeping, because layout, painting
// and timers only advance while events are handled.
void Settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Lets the window settle, takes its picture and writes it to path. The result is false when the
// picture cannot be written, for example because the folder does not exist.
bool Save(pw::MainWindow& frame, const std::string& path) {
  Settle(600);
  QPixmap picture;
  // A widget's own grab leaves out the frame drawn by the window manager, so under X11 the area is
  // copied from the screen. Anything that overlaps the window there ends up in the picture too.
  if (QGuiApplication::platformName() == "xcb") {
    const QRect area = frame.frameGeometry();
    picture = frame.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  } else {
    picture = frame.grab();
  }
  const bool saved = picture.save(QString::fromStdString(path));
  std::fprintf(stderr, "%s %s\n", saved ? "wrote" : "could not write", path.c_str());
  return saved;
}

// Builds the list with its own settings, prompt and queue, so that the window later loads the
// pages from the file as it would any other.
void WriteSample(const std::string& path) {
  pw::platform::MemorySettings settings;
  pw::test::ScriptedPrompt prompt;
  pw::ScanQueue queue(nullptr);
  pw::PageList document(settings, prompt, queue);
  for (const SamplePage& sample : kSamples) {
    auto page = std::make_unique<pw::PageRecord>();
    page->description = sample.description;
    page->url = sample.url;
    page->changed = sample.changed ? 1 : 0;
    page->header = sample.reached ? "HTTP/1.0 200 OK\r\n" : "";
    page->frequency = pw::kManual;  // the window's timer scans none of them
    // A fixed time keeps this value the same from one run to the next.
    page->last_scanned = page->first_scanned = 1700000000;
    document.AddPageRecord(std::move(page));
  }
  document.SaveAs(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pagewarden_screenshots FOLDER\n", stderr);
    return 2;
  }
  // Resolved before the current folder changes below: "shots" given in /tmp has to stay
  // /tmp/shots, not become a folder inside the temporary one.
  const std::string out = std::filesystem::absolute(argv[1]).string();
  pw::test::TempDir root;
  for (const char* name : {"home", "config", "data", "runtime", "work"}) {
    std::filesystem::create_directory(root.File(name));
  }
  // The runtime folder has to be accessible to its owner alone, as Qt checks its permissions.
  std::filesystem::permissions(root.File("runtime"), std::filesystem::perms::owner_all);
  // The variables are set before QApplication exists, so that everything Qt looks up from then on
  // lands in the temporary folder.
  setenv("HOME", root.File("home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", root.File("config").c_str(), 1);
  setenv("XDG_DATA_HOME", root.File("data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", root.File("runtime").c_str(), 1);
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName("Pagewarden");
  QDir::setCurrent(QString::fromStdString(root.File("work")));

  WriteSample(root.File("work/news.vgl"));
  pw::platform::MemorySettings settings;
  settings.SetString("Vigilon", "WindowPos", "0,1,-1,-1,-1,-1,60,60,780,480");
  settings.SetString("Vigilon", "Columns", "170 85 300");
  settings.SetInt("Vigilon", "DetailView", 1);
  pw::test::ScriptedPrompt prompt;
  bool ok = true;
  {
    pw::DesktopApp app(settings, prompt);
    pw::DesktopApp::Options options;
    options.file = root.File("work/news.vgl");
    options.register_file_type = false;
    if (!app.Start(options)) return 1;
    pw::MainWindow& frame = *app.main_window();
    app.scan_queue().HoldScansForTesting(true);  // one page stays "Updating" for the pictures
    for (const auto& page : app.document().pages()) {
      if (page->description == kQueued) app.scan_queue().QueueScan(&app.document(), page.get());
    }
    // Without this a modified list would carry its mark in the caption of the pictures.
    app.document().SetModifiedFlag(false);
    frame.UpdateCaption();

    app.view()->SortByColumn(pw::PageListModel::kDescriptionColumn);  // the heading's arrow
    // Save stands before ok in the condition, so a failed picture does not keep the later ones
    // from being tried.
    ok = Save(frame, out + "/main-details.png") && ok;
    frame.actions().Find(pw::kIdViewLargeIcons)->trigger();
    ok = Save(frame, out + "/main-icons.png") && ok;
    frame.actions().Find(pw::kIdViewDetails)->trigger();
    frame.actions().Find(pw::kIdViewOnlyUpdated)->trigger();
    ok = Save(frame, out + "/main-changed.png") && ok;
    // The filter is taken off again so that the last picture shows an empty list under All Pages.
    frame.actions().Find(pw::kIdViewAllPages)->trigger();

    // The order matters: the queue is emptied before the hold is lifted, or the queued page could
    // start a real scan. Its record also belongs to the list that the next open replaces.
    app.scan_queue().StopAllScans();
    app.scan_queue().HoldScansForTesting(false);
    pw::test::WriteFileBytes(root.File("work/Pages.VGL"), std::vector<std::uint8_t>{0, 0});
    app.OpenDocumentFile(root.File("work/Pages.VGL"));  // an empty list
    ok = Save(frame, out + "/main-hint.png") && ok;
    frame.close();
  }
  // The exit code is 0 when every picture was written, 1 when the start or a picture failed, and 2
  // for wrong usage.
  return ok ? 0 : 1;
}
