#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>

#include "dialogs/dialogs.h"
#include "dialogs/dialogs_fixture.h"
#include "dialogs/scan_dates.h"
#include "model/unavailable_reason.h"
#include "platform/qt/qt_ui_thread.h"
#include "scan/scan_queue.h"
#include "support/test_http_server.h"

namespace pw {
namespace {

using test::Control;
using test::WhenModal;

// Sets the time zone for one test and puts the one before back.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(ScanDates, AsctimeFormOfLocalTime) {
  const struct {
    const char* zone;
    platform::TimeValue time;
    const char* text;
  } cases[] = {
      {"UTC0", 0, "Unknown"},
      {"UTC0", 315626635, "Wed Jan 02 02:03:55 1980"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 315626635, "Wed Jan 02 03:03:55 1980"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1721034307, "Mon Jul 15 11:05:07 2024"},
      {"EST5", 1721034307, "Mon Jul 15 04:05:07 2024"},
      {"UTC0", -1, "Wed Dec 31 23:59:59 1969"},
      {"UTC0", 2147483647, "Tue Jan 19 03:14:07 2038"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    TimeZone zone(c.zone);
    EXPECT_EQ(ScanDateText(c.time), c.text);
  }
}

// Brings the tab forward and clicks the control on it, as a person does.
void ClickOnTab(QWidget* sheet, int tab, const char* control) {
  sheet->findChild<QTabWidget*>()->setCurrentIndex(tab);
  auto* button = Control<QAbstractButton>(sheet, control);
  ASSERT_TRUE(button->isVisible());
  // On the box or circle: a button in a layout is wider than its text.
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
}

class PageProperties : public test::DocumentTest {
 protected:
  // Shows the sheet for `page` as the Properties command does, holding the page's lock,
  // and lets `answer` work it.
  void Show(PageRecord& page, std::function<void(QWidget*)> answer) {
    WhenModal(std::move(answer));
    PageLock lock(page.mutex());
    ShowPageProperties(document, nullptr, page);
  }
};

TEST_F(PageProperties, ShowsThePageOnFourTabs) {
  TimeZone zone("UTC0");
  PageRecord& page = AddLoadedPage("https://example.org/news", "Morning <b>news</b>");
  page.header = "HTTP/1.0 200 OK\r\nServer: test\r\n";
  page.last_scanned = 315626635;
  page.keep_local_copy = 1;
  page.frequency = kWeekly;
  Show(page, [](QWidget* sheet) {
    EXPECT_EQ(sheet->windowTitle(), "Web Site Properties");
    auto* tabs = sheet->findChild<QTabWidget*>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "General");
    EXPECT_EQ(tabs->tabText(1), "Scan");
    EXPECT_EQ(tabs->tabText(2), "Content");
    EXPECT_EQ(tabs->tabText(3), "Filter");
    EXPECT_EQ(sheet->focusWidget(), Control<QLineEdit>(sheet, "url"));  // not the tabs
    EXPECT_EQ(Control<QLabel>(sheet, "description")->text(), "Morning <b>news</b>");
    EXPECT_EQ(Control<QLabel>(sheet, "description")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Control<QLabel>(sheet, "type")->text(), "World Wide Web page");
    EXPECT_EQ(Control<QLineEdit>(sheet, "url")->text(), "https://example.org/news");
    EXPECT_TRUE(Control<QCheckBox>(sheet, "keepLocalCopy")->isChecked());
    EXPECT_EQ(Control<QLabel>(sheet, "firstScanned")->text(), "Unknown");
    EXPECT_EQ(Control<QLabel>(sheet, "lastUpdated")->text(), "Unknown");
    EXPECT_EQ(Control<QLabel>(sheet, "lastScanned")->text(), "Wed Jan 02 02:03:55 1980");
    EXPECT_EQ(Control<QLabel>(sheet, "lastAccessed")->text(), "Unknown");
    EXPECT_TRUE(Control<QRadioButton>(sheet, "weekly")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>(sheet, "daily")->isChecked());
    EXPECT_EQ(Control<QGroupBox>(sheet, "frequency")->title(), "Scan Frequency ");
    EXPECT_EQ(Control<QPlainTextEdit>(sheet, "header")->toPlainText(),
              "HTTP/1.0 200 OK\nServer: test\n");
    EXPECT_TRUE(Control<QPlainTextEdit>(sheet, "header")->isReadOnly());
    Control<QPushButton>(sheet, "cancel")->click();
  });
}

TEST_F(PageProperties, OkWritesBackAndCancelLeavesThePage) {
  const struct {
    const char* name;
    std::function<void(QWidget*)> edit;
    const char* button;  // "ok", "cancel", or nullptr for the close box
    std::string url;
    std::int32_t frequency;
    std::int32_t keep_local_copy;
  } cases[] = {
      {"weekly, then Cancel", [](QWidget* sheet) { ClickOnTab(sheet, 1, "weekly"); }, "cancel",
       "http://example.org/caf\xe9", kDaily, 0},
      {"weekly, then OK", [](QWidget* sheet) { ClickOnTab(sheet, 1, "weekly"); }, "ok",
       "http://example.org/caf\xe9", kWeekly, 0},
      {"manual, then the close box", [](QWidget* sheet) { ClickOnTab(sheet, 1, "manual"); },
       nullptr, "http://example.org/caf\xe9", kDaily, 0},
      {"OK without a change keeps the bytes", [](QWidget*) {}, "ok", "http://example.org/caf\xe9",
       kDaily, 0},
      {"a URL without a scheme gets http:// as in Add New Page",
       [](QWidget* sheet) {
         auto* url = Control<QLineEdit>(sheet, "url");
         url->selectAll();
         QTest::keyClicks(url, "example.net:8080/path");
       },
       "ok", "http://example.net:8080/path", kDaily, 0},
      {"an empty URL gets http:// as in Add New Page",
       [](QWidget* sheet) { Control<QLineEdit>(sheet, "url")->clear(); }, "ok", "http://", kDaily,
       0},
      {"keep a local copy", [](QWidget* sheet) { ClickOnTab(sheet, 0, "keepLocalCopy"); }, "ok",
       "http://example.org/caf\xe9", kDaily, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A Latin-1 URL, as an old pages file may hold: untouched, it must come back as it was.
    PageRecord& page = AddLoadedPage("http://example.org/caf\xe9", "Caf\xe9");
    Show(page, [&c](QWidget* sheet) {
      auto* tabs = sheet->findChild<QTabWidget*>();
      tabs->setCurrentIndex(1);  // the Scan page, as the user visits it
      tabs->setCurrentIndex(0);
      c.edit(sheet);
      if (c.button != nullptr)
        Control<QPushButton>(sheet, c.button)->click();
      else
        sheet->close();
    });
    const bool ok = c.button != nullptr && std::string(c.button) == "ok";
    EXPECT_EQ(page.url, c.url);
    EXPECT_EQ(page.frequency, c.frequency);
    EXPECT_EQ(page.keep_local_copy, c.keep_local_copy);
    EXPECT_EQ(page.description, "Caf\xe9");
    EXPECT_EQ(document.IsModified(), ok);
    ASSERT_EQ(recorder.hints.size(), ok ? 1u : 0u);
    if (ok) {
      EXPECT_EQ(recorder.hints[0], std::make_pair(ListChange::kPageChanged, &page));
    }
  }
}

// OK with an address of another scheme, typed or carried in from a pasted page, says why
// and keeps the sheet open on the General page; Cancel then leaves the page as it was.
TEST_F(PageProperties, AnotherSchemeSaysWhyAndKeepsTheSheetOpen) {
  const struct {
    const char* stored;
    const char* typed;  // null: the URL is left as it is
    const char* refused;
  } cases[] = {
      {"http://example.org/", "javascript:alert(1)", "javascript:alert(1)"},
      {"http://example.org/", "ftp://files.example.org/", "ftp://files.example.org/"},
      {"file:///etc/passwd", nullptr, "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    prompt.shown.clear();
    recorder.hints.clear();
    PageRecord& page = AddLoadedPage(c.stored, "Page");
    bool stayed = false;
    int tab = -1;
    Show(page, [&](QWidget* sheet) {
      auto* tabs = sheet->findChild<QTabWidget*>();
      auto* url = Control<QLineEdit>(sheet, "url");
      if (c.typed != nullptr) {
        url->selectAll();
        QTest::keyClicks(url, c.typed);
      }
      tabs->setCurrentIndex(1);  // OK from another tab
      Control<QPushButton>(sheet, "ok")->click();
      stayed = sheet->isVisible();
      tab = tabs->currentIndex();
      Control<QPushButton>(sheet, "cancel")->click();
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(tab, 0);
    EXPECT_THAT(prompt.Texts(),
                testing::ElementsAre(std::string("Pagewarden watches http:// and https:// pages "
                                                 "only, so it cannot watch ") +
                                     c.refused + "."));
    EXPECT_EQ(page.url, c.stored);
    EXPECT_FALSE(document.IsModified());
    EXPECT_TRUE(recorder.hints.empty());
  }
}

TEST_F(PageProperties, EmptyHeaderShowsAnEmptyContentPage) {
  PageRecord& page = AddLoadedPage("http://example.org/", "Never reached");
  Show(page, [](QWidget* sheet) {
    EXPECT_EQ(Control<QPlainTextEdit>(sheet, "header")->toPlainText(), "");
    EXPECT_TRUE(Control<QLabel>(sheet, "unavailableReason")->isHidden());  // no check yet
    for (const char* date : {"firstScanned", "lastUpdated", "lastScanned", "lastAccessed"}) {
      EXPECT_EQ(Control<QLabel>(sheet, date)->text(), "Unknown") << date;
    }
    sheet->close();
  });
}

TEST_F(PageProperties, ContentPageSaysWhyThereIsNoHeader) {
  const struct {
    const char* header;
    UnavailableReason reason;
    const char* shown;  // nullptr: no reason shown
  } cases[] = {
      {"", UnavailableReason::kConnectionRefused, "Unavailable: connection refused"},
      {"", UnavailableReason::kCertificateExpired, "Unavailable: certificate has expired"},
      {"HTTP/1.0 200 OK\r\n", UnavailableReason::kNone, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(UnavailableReasonText(c.reason));
    PageRecord& page = AddLoadedPage("http://example.org/", "Page");
    page.header = c.header;
    page.unavailable_reason = c.reason;
    Show(page, [&c](QWidget* sheet) {
      sheet->findChild<QTabWidget*>()->setCurrentIndex(2);
      auto* reason = Control<QLabel>(sheet, "unavailableReason");
      EXPECT_EQ(reason->isVisible(), c.shown != nullptr);
      if (c.shown != nullptr) {
        EXPECT_EQ(reason->text(), c.shown);
        // Above the header text, and both in full view.
        EXPECT_LT(reason->geometry().bottom(),
                  Control<QLabel>(sheet, "headerLabel")->geometry().top());
      }
      sheet->close();
    });
  }
}

// "Last scanned" shows the last check's time even when it reached nothing, with what it met;
// a check that connected shows as before.
TEST_F(PageProperties, LastScannedShowsACheckThatReachedNothing) {
  TimeZone zone("UTC0");
  const struct {
    platform::TimeValue last_scanned;
    platform::TimeValue last_attempt;
    UnavailableReason reason;
    const char* shown;
  } cases[] = {
      {0, 315626635, UnavailableReason::kConnectionRefused,
       "Wed Jan 02 02:03:55 1980 (connection refused)"},
      {315540000, 315626635, UnavailableReason::kNameNotFound,
       "Wed Jan 02 02:03:55 1980 (host name not found)"},
      {315626635, 315626635, UnavailableReason::kNoResponse, "Wed Jan 02 02:03:55 1980"},
      {315626635, 315540000, UnavailableReason::kNone, "Wed Jan 02 02:03:55 1980"},
      {0, 0, UnavailableReason::kNone, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    PageRecord& page = AddLoadedPage("http://example.org/", "Page");
    page.last_scanned = c.last_scanned;
    page.last_attempt = c.last_attempt;
    page.unavailable_reason = c.reason;
    Show(page, [&c](QWidget* sheet) {
      EXPECT_EQ(Control<QLabel>(sheet, "lastScanned")->text(), c.shown);
      sheet->close();
    });
  }
}

// The longest reasons a check can meet wrap in "Last scanned" instead of widening the sheet:
// the sheet keeps the size it has for a page without one, the reason shows whole, and the
// time in front of it stays on one line.
TEST_F(PageProperties, LastScannedReasonsWrapAndKeepTheSheetsSize) {
  TimeZone zone("UTC0");
  struct Shown {
    QSize sheet;
    QRect label;
    QRect box;
    int needed = 0;  // the label's height for its width
    int time_width = 0;
    int narrowest = 0;  // the label's width in the smallest sheet
    QString text;
  };
  auto show = [this](UnavailableReason reason, platform::TimeValue wait_until) {
    PageRecord& page = AddLoadedPage("http://example.org/", "Page");
    page.last_scanned = 315540000;
    page.last_attempt = 315626635;
    page.unavailable_reason = reason;
    page.wait_until = wait_until;
    Shown shown;
    Show(page, [&shown](QWidget* sheet) {
      sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
      QApplication::processEvents();
      auto* label = Control<QLabel>(sheet, "lastScanned");
      shown.sheet = sheet->sizeHint();  // what the sheet opens at
      shown.label = label->geometry();
      shown.box = Control<QGroupBox>(sheet, "dates")->contentsRect();
      shown.needed = label->heightForWidth(label->width());
      shown.time_width =
          label->fontMetrics().horizontalAdvance(QString::fromStdString(ScanDateText(315626635)));
      shown.text = label->text();
      sheet->resize(1, 1);  // as small as it goes
      QApplication::processEvents();
      shown.narrowest = label->width();
      sheet->close();
    });
    return shown;
  };
  const Shown plain = show(UnavailableReason::kNone, 0);
  // Every reason, and the wait with the date in front of its time.
  std::vector<std::pair<UnavailableReason, platform::TimeValue>> cases;
  for (int r = static_cast<int>(UnavailableReason::kUrlNotCheckable);
       r <= static_cast<int>(UnavailableReason::kWatchNotApplicable); ++r) {
    cases.emplace_back(static_cast<UnavailableReason>(r), 0);
  }
  cases.emplace_back(UnavailableReason::kSiteAskedToWait, std::time(nullptr) + 3 * 86400);
  for (const auto& [reason, wait_until] : cases) {
    const std::string text = UnavailableReasonText(reason, wait_until);
    SCOPED_TRACE(text);
    const Shown shown = show(reason, wait_until);
    EXPECT_EQ(shown.text.toStdString(), "Wed Jan 02 02:03:55 1980 (" + text + ")");
    EXPECT_EQ(shown.sheet, plain.sheet);
    EXPECT_GE(shown.label.height(), shown.needed);  // no line cut off
    EXPECT_GE(shown.narrowest, shown.time_width);
    EXPECT_LE(shown.label.right(), shown.box.right());
  }
}

// Waits, taking the UI thread's calls, until the page holds the header of a check.
bool WaitForHeader(PageRecord* page) {
  for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
    {
      PageLock lock(page->mutex());
      if (!page->header.empty()) return true;
    }
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return false;
}

// The sheet holds the page's lock while it is open: that page's check cannot store its
// results, the checks of other pages finish meanwhile, and the held one stores once the
// sheet closes.
TEST(PagePropertiesLock, OnlyThatPagesScanWaitsForTheSheet) {
  platform::QtUiThread ui;
  ScanQueue queue(&ui);
  test::TestHttpServer server;
  server.SetResponse("/held", test::TestHttpServer::Response("HTTP/1.0 200 OK", "held"));
  server.SetResponse("/free", test::TestHttpServer::Response("HTTP/1.0 200 OK", "free"));
  // The held page's answer waits until the sheet holds the page: under load its check could
  // otherwise be over before the sheet opens.
  server.SetMode("/held", test::TestHttpServer::Mode::kHold);
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  {
    PageList document(settings, prompt, queue);
    PageRecord* held = document.AddPage("Held", server.Url("/held"));
    PageRecord* free = document.AddPage("Free", server.Url("/free"));
    ASSERT_NE(held, nullptr);
    ASSERT_NE(free, nullptr);
    for (QDeadlineTimer deadline(10000); server.HeldCount() == 0 && !deadline.hasExpired();) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    ASSERT_EQ(server.HeldCount(), 1);  // its check has read the page and waits for the answer
    {
      PageLock lock(held->mutex());
      server.ReleaseHeld();
      WhenModal([&](QWidget* sheet) {
        EXPECT_TRUE(WaitForHeader(free));
        EXPECT_TRUE(held->header.empty());  // its check waits for the lock
        std::thread other([&] {
          const bool locked = held->mutex().try_lock();
          EXPECT_FALSE(locked);
          if (locked) held->mutex().unlock();
        });
        other.join();
        Control<QPushButton>(sheet, "cancel")->click();
      });
      ShowPageProperties(document, nullptr, *held);
    }
    EXPECT_TRUE(WaitForHeader(held));
    queue.StopAllScans();
  }
}

}  // namespace
}  // namespace pw
