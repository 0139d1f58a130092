/*
 * Drives the Filter tab of the page properties sheet as a user would: it picks a selector, types
 * ignore patterns, fetches a preview and presses OK or Cancel. The fixture joins a page list to a
 * version store in a temporary folder, and its tests check both what the sheet shows and what the
 * store holds afterwards. Work on the sheet goes into a callback handed to Show, which must close
 * the sheet before control returns to the test. Previews are fetched from a local test server, so
 * their results arrive through the event loop and are waited for. The last test uses a real scan
 * queue to follow stored rules into a page's next check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>

#include "compare/watch_rules.h"
#include "dialogs/dialogs.h"
#include "dialogs/dialogs_fixture.h"
#include "dialogs/history_access.h"
#include "history/version_store.h"
#include "model/unavailable_reason.h"
#include "platform/qt/qt_ui_thread.h"
#include "scan/scan_queue.h"
#include "scan/version_keeper.h"
#include "support/test_http_server.h"
#include "support/test_util.h"

namespace pw {
namespace {

using compare::WatchRules;
using test::Control;
using test::TestHttpServer;
using test::WhenModal;

// Counted from zero, so this is the fourth tab of the sheet. It has to follow if tabs are added
// before it or reordered.
constexpr int kFilterTab = 3;

// Takes the UI thread's calls until `done` holds, for at most ten seconds.
bool WaitUntil(const std::function<bool()>& done) {
  // The condition is tested between short rounds of event handling, on the calling thread. A
  // condition that takes a page's lock must let it go before it returns, or the calls handled in
  // the next round could not rely on getting it.
  for (QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
    if (done()) return true;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  // One more look after the deadline, so that something that came true during the last round of
  // events still counts.
  return done();
}

QString Status(QWidget* sheet) { return Control<QLabel>(sheet, "previewStatus")->text(); }

// The preview's lines, each with whether it is shown struck through.
struct PreviewLine {
  std::string text;
  bool struck = false;
  // Lets a test compare whole vectors of lines in a single EXPECT_EQ.
  bool operator==(const PreviewLine&) const = default;
};
// Reads one line per text block of the document. A line counts as struck by the format of its
// first fragment alone, so one struck only further along would come out as not struck.
std::vector<PreviewLine> PreviewLines(QWidget* sheet) {
  std::vector<PreviewLine> lines;
  QTextDocument* document = Control<QTextEdit>(sheet, "previewText")->document();
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    // An empty block has no fragment to ask for a format; the first test keeps it from being read
    // and reports the line as not struck.
    const bool struck =
        block.begin() != block.end() && block.begin().fragment().charFormat().fontStrikeOut();
    lines.push_back({block.text().toStdString(), struck});
  }
  return lines;
}

// GoogleTest finds this by the argument's namespace, so it must stay in the same one as
// PreviewLine. A failed comparison then prints, for example, struck "Visitors: 1234" instead of
// raw bytes.
void PrintTo(const PreviewLine& line, std::ostream* out) {
  *out << (line.struck ? "struck " : "") << '"' << line.text << '"';
}

// Replaces the content of a field through key events, so the field's own edit handling runs. For
// "a\nb" it selects what is there, types a over it, presses Return and types b. A widget that is
// neither a line edit nor a plain text edit gets no selection, so there the text would be added to
// the old.
void Type(QWidget* field, const char* text) {
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
  if (auto* edit = qobject_cast<QPlainTextEdit*>(field)) edit->selectAll();
  // Line by line, with Return between, as a person types them.
  const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) QTest::keyClick(field, Qt::Key_Return);
    QTest::keyClicks(field, lines[i]);
  }
  // Splitting an empty text gives one empty line, for which the loop presses no key. The selected
  // old text would stay, so Delete removes it.
  if (lines.size() == 1 && lines[0].isEmpty()) QTest::keyClick(field, Qt::Key_Delete);
}

class FilterPage : public test::DocumentTest {
 protected:
  // Opens a new history for each test and joins it to the page list, in the order store, keeper,
  // list, since each is given a pointer to the one before.
  FilterPage() {
    history::OpenResult opened = history::VersionStore::Open(dir.File("history.db"));
    store = std::move(opened.store);
    // An EXPECT, because GoogleTest's ASSERT macros return from the function and cannot be used in
    // a constructor.
    EXPECT_NE(store, nullptr) << opened.reason;
    keeper = std::make_unique<VersionKeeper>(store.get());
    document.KeepVersions(keeper.get());
  }
  // The list belongs to the base class and so outlives the members declared here. It must let go
  // of the keeper before that is destroyed.
  ~FilterPage() override { document.KeepVersions(nullptr); }

  // Shows the sheet for `page` on its Filter tab, as the Properties command does, holding
  // the page's lock, and lets `answer` work it.
  void Show(PageRecord& page, std::function<void(QWidget*)> answer) {
    // The callback has to be set up before the sheet is shown, because ShowPageProperties comes
    // back only when the sheet has closed. An answer that leaves the sheet open would keep the
    // test from going on.
    WhenModal([answer = std::move(answer)](QWidget* sheet) {
      sheet->findChild<QTabWidget*>()->setCurrentIndex(kFilterTab);
      answer(sheet);
    });
    PageLock lock(page.mutex());
    ShowPageProperties(document, nullptr, page);
  }

  // Gives default rules when the store has no entry for the URL, so the two cases look the same to
  // a caller. Tests that must tell them apart ask the store itself and expect std::nullopt.
  WatchRules StoredRules(const std::string& url) {
    keeper->Flush();  // what the list's edits handed to the history is written
    const std::optional<std::string> text = store->Rules(url);
    return text ? compare::ParseRules(*text) : WatchRules{};
  }

  // The order matters: members are destroyed from last to first, so the keeper goes before the
  // store it points to, and the store is closed before its folder is removed.
  test::TempDir dir;
  std::unique_ptr<history::VersionStore> store;
  std::unique_ptr<VersionKeeper> keeper;
};

TEST_F(FilterPage, AProblemShowsBesideItsFieldAndKeepsOkFromStoring) {
  // The kind is set as an index of the watchKind box, where 0 takes no selector, 1 is CSS and 2 is
  // XPath. In the last case the first of two patterns is valid and the second is not, so a check
  // of the first line alone would not find the problem.
  const struct {
    const char* name;
    int kind;  // of WatchRules::Selector
    const char* selector;
    const char* patterns;
    const char* problem;  // the row that shows it
  } cases[] = {
      {"unsupported CSS", 1, "a:hover", "", "selectorProblem"},
      {"broken XPath", 2, "//div[", "", "selectorProblem"},
      {"an empty selector", 1, "", "", "selectorProblem"},
      {"a pattern that does not compile", 0, "", "Visitors\n(unclosed", "ignoreProblem"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PageRecord& page = AddLoadedPage("http://example.org/a", "Page");
    bool stayed = false;
    int tab = -1;
    QString message;
    bool has_icon = false;
    Show(page, [&](QWidget* sheet) {
      Control<QComboBox>(sheet, "watchKind")->setCurrentIndex(c.kind);
      Type(Control<QLineEdit>(sheet, "selector"), c.selector);
      Type(Control<QPlainTextEdit>(sheet, "ignorePatterns"), c.patterns);
      sheet->findChild<QTabWidget*>()->setCurrentIndex(0);  // OK from another tab
      Control<QPushButton>(sheet, "ok")->click();
      // What the sheet shows is copied out here, before Cancel closes it, and judged after Show
      // has returned.
      stayed = sheet->isVisible();
      tab = sheet->findChild<QTabWidget*>()->currentIndex();
      auto* row = Control<QWidget>(sheet, c.problem);
      // If the row is hidden, the message stays empty and the icon flag false, so the checks below
      // fail. The row is expected to hold its icon in the first label and its text in the last.
      if (row->isVisible()) {
        message = row->findChildren<QLabel*>().last()->text();
        has_icon = !row->findChildren<QLabel*>().first()->pixmap().isNull();
      }
      Control<QPushButton>(sheet, "cancel")->click();
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(tab, kFilterTab);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(has_icon);
    EXPECT_EQ(store->Rules(page.url), std::nullopt);
    EXPECT_FALSE(document.IsModified());
  }
}

// Opens the sheet three times on one page: the first stores rules, the second reads them back and
// cancels a change, the third returns each setting to its default. Each step relies on what the
// one before left in the store.
TEST_F(FilterPage, RulesAreStoredOnOkAndShownOnOpen) {
  PageRecord& page = AddLoadedPage("http://example.org/news", "News");
  Show(page, [](QWidget* sheet) {
    Control<QComboBox>(sheet, "watchKind")->setCurrentIndex(2);
    Type(Control<QLineEdit>(sheet, "selector"), "//div[@id='main']");
    // Each line of the field is one pattern, so this text is expected back as two entries in
    // ignore_patterns.
    Type(Control<QPlainTextEdit>(sheet, "ignorePatterns"), "^Visitors:\n\\d+ comments");
    Control<QComboBox>(sheet, "changedWhen")->setCurrentIndex(1);
    Control<QSpinBox>(sheet, "minWords")->setValue(5);
    Control<QPushButton>(sheet, "ok")->click();
  });
  WatchRules expected;
  expected.selector_kind = WatchRules::Selector::kXPath;
  expected.selector = "//div[@id='main']";
  expected.ignore_patterns = {"^Visitors:", "\\d+ comments"};
  expected.changed_when = WatchRules::Change::kAdded;
  expected.min_words = 5;
  EXPECT_EQ(StoredRules("http://example.org/news"), expected);

  Show(page, [](QWidget* sheet) {
    EXPECT_EQ(Control<QComboBox>(sheet, "watchKind")->currentIndex(), 2);
    EXPECT_TRUE(Control<QLineEdit>(sheet, "selector")->isEnabled());
    EXPECT_EQ(Control<QLineEdit>(sheet, "selector")->text(), "//div[@id='main']");
    EXPECT_EQ(Control<QPlainTextEdit>(sheet, "ignorePatterns")->toPlainText(),
              "^Visitors:\n\\d+ comments");
    EXPECT_EQ(Control<QComboBox>(sheet, "changedWhen")->currentIndex(), 1);
    EXPECT_EQ(Control<QSpinBox>(sheet, "minWords")->value(), 5);
    // Cleared and cancelled: nothing changes.
    Control<QComboBox>(sheet, "watchKind")->setCurrentIndex(0);
    Control<QPushButton>(sheet, "cancel")->click();
  });
  EXPECT_EQ(StoredRules("http://example.org/news"), expected);

  // Back to no rules: the store keeps none.
  Show(page, [](QWidget* sheet) {
    // The selector's text is left in its field on purpose of the check below: with the kind at 0
    // it must not count as a rule, or the store would keep an entry.
    Control<QComboBox>(sheet, "watchKind")->setCurrentIndex(0);
    Control<QPlainTextEdit>(sheet, "ignorePatterns")->clear();
    Control<QComboBox>(sheet, "changedWhen")->setCurrentIndex(0);
    Control<QSpinBox>(sheet, "minWords")->setValue(1);
    Control<QPushButton>(sheet, "ok")->click();
  });
  // Asks the store directly, since StoredRules would give the same default rules whether an entry
  // was kept or not.
  EXPECT_EQ(store->Rules("http://example.org/news"), std::nullopt);
}

// The URL edited on the General page in the same sheet: the rules go to the new URL, the
// edited ones and the ones left as they were alike.
TEST_F(FilterPage, RulesFollowTheUrlEditedInTheSameSheet) {
  // Both passes share one store and one page list, so each has its own URLs: the first moves /a to
  // /a-moved, the second /b to /b-moved.
  for (const bool edit_rules : {false, true}) {
    SCOPED_TRACE(edit_rules ? "rules edited" : "rules as they were");
    const std::string old_url = edit_rules ? "http://example.org/b" : "http://example.org/a";
    const std::string new_url = old_url + "-moved";
    WatchRules before;
    before.selector_kind = WatchRules::Selector::kCss;
    before.selector = "#price";
    // Written straight to the store, so the sheet has to load them itself on opening and carry
    // them over even when nobody touches the Filter tab.
    ASSERT_TRUE(store->SetRules(old_url, compare::SerializeRules(before)));
    PageRecord& page = AddLoadedPage(old_url, "Page");
    Show(page, [&](QWidget* sheet) {
      if (edit_rules) Type(Control<QLineEdit>(sheet, "selector"), ".price");
      sheet->findChild<QTabWidget*>()->setCurrentIndex(0);
      Type(Control<QLineEdit>(sheet, "url"), new_url.c_str());
      Control<QPushButton>(sheet, "ok")->click();
    });
    EXPECT_EQ(page.url, new_url);
    WatchRules after = before;
    if (edit_rules) after.selector = ".price";
    EXPECT_EQ(StoredRules(new_url), after);
    // The rules are moved, not copied. StoredRules above has already flushed the keeper, so the
    // store is up to date here.
    EXPECT_EQ(store->Rules(old_url), std::nullopt);
  }
}

TEST_F(FilterPage, PreviewShowsTheSelectedTextAndTheIgnoredLines) {
  TestHttpServer server;
  server.SetResponse("/shop", TestHttpServer::Response("HTTP/1.0 200 OK\r\nContent-Type: text/html",
                                                       "<html><body><h1>Shop</h1><ul>"
                                                       "<li class=\"item\">Kettle 25 EUR</li>"
                                                       "<li class=\"item\">Visitors: 1234</li>"
                                                       "<li class=\"item\">Toaster 30 EUR</li></ul>"
                                                       "<p>Footer</p></body></html>"));
  PageRecord& page = AddLoadedPage(server.Url("/shop"), "Shop");
  Show(page, [&](QWidget* sheet) {
    Control<QComboBox>(sheet, "watchKind")->setCurrentIndex(1);
    Type(Control<QLineEdit>(sheet, "selector"), "li.item");
    Type(Control<QPlainTextEdit>(sheet, "ignorePatterns"), "^Visitors:");
    Control<QPushButton>(sheet, "fetchPreview")->click();
    EXPECT_TRUE(WaitUntil([&] { return Status(sheet).contains("matched"); }))
        << Status(sheet).toStdString();
    // The selector takes the three list items and leaves out the heading and the footer. The item
    // that fits the pattern still counts as matched and stays in the preview, struck through.
    EXPECT_EQ(Status(sheet), "3 elements matched; 1 line ignored.");
    EXPECT_EQ(PreviewLines(sheet),
              (std::vector<PreviewLine>{
                  {"Kettle 25 EUR", false}, {"Visitors: 1234", true}, {"Toaster 30 EUR", false}}));
    EXPECT_TRUE(Control<QLabel>(sheet, "legend")->isVisible());

    // Typing applies the rules again to the text fetched already.
    Type(Control<QLineEdit>(sheet, "selector"), "p");
    // Waits for the new count and not just for "matched", which the status of the first preview
    // already contains. The pattern is still set, but "Footer" does not fit it, so no line is
    // ignored.
    EXPECT_TRUE(WaitUntil([&] { return Status(sheet).startsWith("1 element"); }))
        << Status(sheet).toStdString();
    EXPECT_EQ(Status(sheet), "1 element matched; 0 lines ignored.");
    EXPECT_EQ(PreviewLines(sheet), (std::vector<PreviewLine>{{"Footer", false}}));
    EXPECT_FALSE(Control<QLabel>(sheet, "legend")->isVisible());

    Type(Control<QLineEdit>(sheet, "selector"), "table");
    EXPECT_TRUE(WaitUntil([&] { return Status(sheet).startsWith("The rules take nothing"); }))
        << Status(sheet).toStdString();
    EXPECT_TRUE(Status(sheet).contains("the watched part is not on the page"));
    Control<QPushButton>(sheet, "cancel")->click();
  });
  // One request for three previews: changing the selector did not fetch the page again.
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Fetch Page fetches the address that the General tab shows, as the URL rule takes it, and
// says so when it is not the page's own; one of another scheme is not fetched.
TEST_F(FilterPage, PreviewFetchesTheAddressTheGeneralTabShows) {
  TestHttpServer server;
  server.SetResponse("/old", TestHttpServer::Response("HTTP/1.0 200 OK", "Old page"));
  server.SetResponse("/new", TestHttpServer::Response("HTTP/1.0 200 OK", "New page"));
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  const struct {
    std::string typed;    // in the General tab's URL field; empty: left as it was
    std::string request;  // the request line the preview sends, empty for none
    std::string status;
  } cases[] = {
      {"", "GET /old ", "The whole page; 0 lines ignored."},
      {"http://" + host + "/new", "GET /new ",
       "The whole page; 0 lines ignored (fetched from http://" + host + "/new)."},
      {host + "/new", "GET /new ",
       "The whole page; 0 lines ignored (fetched from http://" + host + "/new)."},
      {"ftp://" + host + "/new", "",
       "Pagewarden watches http:// and https:// pages only, so it cannot watch ftp://" + host +
           "/new."},
  };
  PageRecord& page = AddLoadedPage(server.Url("/old"), "Page");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The server's list of requests grows over the cases, so each one compares with the count at
    // its own start.
    const std::size_t before = server.Requests().size();
    Show(page, [&](QWidget* sheet) {
      auto* tabs = sheet->findChild<QTabWidget*>();
      if (!c.typed.empty()) {
        tabs->setCurrentIndex(0);
        Type(Control<QLineEdit>(sheet, "url"), c.typed.c_str());
        tabs->setCurrentIndex(kFilterTab);
      }
      Control<QPushButton>(sheet, "fetchPreview")->click();
      EXPECT_TRUE(WaitUntil([&] { return Status(sheet).toStdString() == c.status; }))
          << Status(sheet).toStdString();
      Control<QPushButton>(sheet, "cancel")->click();
    });
    const std::vector<std::string> requests = server.Requests();
    // Must stop the test on failure, because the last request is read next. The expected request
    // lines end in a space, so "GET /new " would not accept a longer path such as /newer.
    ASSERT_EQ(requests.size(), before + (c.request.empty() ? 0 : 1));
    if (!c.request.empty()) {
      EXPECT_TRUE(requests.back().starts_with(c.request)) << requests.back();
    }
  }
  EXPECT_EQ(page.url, server.Url("/old"));  // Cancel kept the page as it was
}

// The ignored lines stay readable, struck through, on the preview's light and dark grounds
// alike, also where the style's own grey for disabled text would not read.
TEST_F(FilterPage, IgnoredLinesReadOnLightAndDarkGrounds) {
  // Relative luminance as WCAG defines it, from 0 for black to 1 for white. The inner function
  // turns an sRGB channel into linear light before the three are weighted.
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const auto contrast = [&](const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger value goes on top, so the order of the two colours does not matter. Black on
    // white gives 1.05 / 0.05 = 21, and equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  TestHttpServer server;
  server.SetResponse("/p", TestHttpServer::Response("HTTP/1.0 200 OK\r\nContent-Type: text/html",
                                                    "<p>Kettle 25 EUR</p><p>Visitors: 1234</p>"));
  PageRecord& page = AddLoadedPage(server.Url("/p"), "Shop");
  const QPalette original = QApplication::palette();
  QPalette dark = original;
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
  dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
  dark.setColor(QPalette::WindowText, QColor(0xe8, 0xe8, 0xe8));
  // This grey on the 0x1e ground has a contrast of only about 2.65, so a preview that used it for
  // ignored lines would fail the 4.5 asked for below.
  dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x60, 0x60, 0x60));
  for (const QPalette& palette : {original, dark}) {
    SCOPED_TRACE(palette.color(QPalette::Base).name().toStdString() + " " +
                 palette.color(QPalette::Disabled, QPalette::Text).name().toStdString());
    // Set before the sheet is created and valid for the whole application. The checks inside the
    // loop are EXPECTs, so a failure still reaches the line after the loop that puts the old
    // palette back.
    QApplication::setPalette(palette);
    Show(page, [&](QWidget* sheet) {
      Type(Control<QPlainTextEdit>(sheet, "ignorePatterns"), "^Visitors");
      Control<QPushButton>(sheet, "fetchPreview")->click();
      EXPECT_TRUE(WaitUntil([&] { return Status(sheet).contains("1 line ignored"); }))
          << Status(sheet).toStdString();
      auto* preview = Control<QTextEdit>(sheet, "previewText");
      const QColor ground = preview->palette().color(QPalette::Base);
      int struck = 0;
      for (QTextBlock block = preview->document()->begin(); block.isValid(); block = block.next()) {
        // Goes through each fragment, unlike PreviewLines, because the colour has to hold for the
        // whole struck text.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
          const QTextCharFormat format = it.fragment().charFormat();
          if (!format.fontStrikeOut()) continue;
          ++struck;
          EXPECT_EQ(it.fragment().text(), "Visitors: 1234");
          EXPECT_GE(contrast(format.foreground().color(), ground), 4.5)
              << format.foreground().color().name().toStdString();
          EXPECT_NE(format.foreground().color(), palette.color(QPalette::Text));  // still grey
        }
      }
      // Without this count the test would pass when no line was struck and the colour checks never
      // ran.
      EXPECT_EQ(struck, 1);
      Control<QPushButton>(sheet, "cancel")->click();
    });
  }
  QApplication::setPalette(original);
}

// Stop ends a fetch that gets no answer, and so does closing the sheet: the sheet's close
// returns instead of waiting out the check's time limit.
TEST_F(FilterPage, StopAndCloseEndAFetchUnderWay) {
  TestHttpServer server;
  server.SetMode("/silent", TestHttpServer::Mode::kNeverAnswer);
  PageRecord& page = AddLoadedPage(server.Url("/silent"), "Silent");
  Show(page, [&](QWidget* sheet) {
    Control<QPushButton>(sheet, "fetchPreview")->click();
    EXPECT_FALSE(Control<QPushButton>(sheet, "fetchPreview")->isEnabled());
    // Waits until the request has reached the server, so that Stop meets a fetch under way and not
    // one still to be sent.
    EXPECT_TRUE(server.WaitForRequests(1, std::chrono::seconds(10)));
    Control<QPushButton>(sheet, "stopPreview")->click();
    EXPECT_TRUE(WaitUntil([&] { return Status(sheet) == "Stopped."; }))
        << Status(sheet).toStdString();
    EXPECT_TRUE(Control<QPushButton>(sheet, "fetchPreview")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(sheet, "stopPreview")->isEnabled());

    // A second fetch shows that the page can be used again after Stop, and gives Cancel a pending
    // fetch to end. The server's count runs on, hence the 2 in the next wait.
    Control<QPushButton>(sheet, "fetchPreview")->click();
    EXPECT_TRUE(server.WaitForRequests(2, std::chrono::seconds(10)));
    Control<QPushButton>(sheet, "cancel")->click();
  });
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(FilterPage, WithoutAHistoryThePageSaysSoAndItsFieldsAreDisabled) {
  document.KeepVersions(nullptr);
  PageRecord& page = AddLoadedPage("http://example.org/", "Page");
  Show(page, [](QWidget* sheet) {
    EXPECT_TRUE(Control<QLabel>(sheet, "storeProblem")->isVisible());
    EXPECT_FALSE(Control<QLabel>(sheet, "storeProblem")->text().isEmpty());
    for (const char* field :
         {"watchKind", "selector", "ignorePatterns", "changedWhen", "minWords", "fetchPreview"}) {
      EXPECT_FALSE(Control<QWidget>(sheet, field)->isEnabled()) << field;
    }
    Control<QPushButton>(sheet, "ok")->click();
  });
  EXPECT_TRUE(document.IsModified());  // the rest of the sheet works as before
}

// The sheet opened while the program still opens the history: the page says so with its
// fields disabled, and once the opening is over it shows and keeps the stored rules, or
// says that there is no history.
TEST_F(FilterPage, WhileTheHistoryIsOpenedThePageWaitsForIt) {
  document.KeepVersions(nullptr);
  WatchRules before;
  before.selector_kind = WatchRules::Selector::kCss;
  before.selector = "#price";
  before.ignore_patterns = {"^Visitors:"};
  const char* const fields[] = {"watchKind",   "selector", "ignorePatterns",
                                "changedWhen", "minWords", "fetchPreview"};
  for (const bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "opened" : "could not be opened");
    const std::string url = arrives ? "http://example.org/a" : "http://example.org/b";
    ASSERT_TRUE(store->SetRules(url, compare::SerializeRules(before)));
    PageRecord& page = AddLoadedPage(url, "Page");
    // Exists before the sheet opens but has no result yet, which is the state in which the page
    // shows its waiting text. Each pass needs a new one, as each reports its own outcome.
    HistoryAccess access;
    Show(page, [&](QWidget* sheet) {
      auto* problem = Control<QLabel>(sheet, "storeProblem");
      EXPECT_TRUE(problem->isVisible());
      EXPECT_EQ(problem->text(),
                "The page history is being opened; the watch rules can be set once it is open.");
      for (const char* field : fields) {
        EXPECT_FALSE(Control<QWidget>(sheet, field)->isEnabled()) << field;
      }
      // Reports the outcome while the sheet is open, with null for a history that could not be
      // opened. The checks that follow handle no events first, so the sheet must have changed by
      // the time this call returns.
      access.SetOpened(arrives ? store.get() : nullptr);
      if (!arrives) {
        EXPECT_TRUE(problem->isVisible());
        EXPECT_EQ(problem->text(),
                  "The page history is not available, so watch rules cannot "
                  "be kept for this page.");
        for (const char* field : fields) {
          EXPECT_FALSE(Control<QWidget>(sheet, field)->isEnabled()) << field;
        }
        Control<QPushButton>(sheet, "ok")->click();
        return;
      }
      EXPECT_FALSE(problem->isVisible());
      for (const char* field : fields) {
        EXPECT_TRUE(Control<QWidget>(sheet, field)->isEnabled()) << field;
      }
      EXPECT_EQ(Control<QComboBox>(sheet, "watchKind")->currentIndex(), 1);
      EXPECT_EQ(Control<QLineEdit>(sheet, "selector")->text(), "#price");
      EXPECT_EQ(Control<QPlainTextEdit>(sheet, "ignorePatterns")->toPlainText(), "^Visitors:");
      Type(Control<QLineEdit>(sheet, "selector"), ".price");
      Control<QPushButton>(sheet, "ok")->click();
    });
    WatchRules after = before;
    if (arrives) after.selector = ".price";
    // In the pass without a history the stored rules must be unchanged: OK on a sheet with empty,
    // disabled fields must not write those over them.
    EXPECT_EQ(StoredRules(url), after);
    EXPECT_TRUE(document.IsModified());
  }
}

// The queue keeps each URL's rules once read: rules stored on OK reach the page's next check,
// which takes the watched part's signature without marking the page changed.
TEST(FilterPageScans, TheNextCheckFollowsTheRulesStoredOnOk) {
  test::TempDir dir;
  history::OpenResult opened = history::VersionStore::Open(dir.File("history.db"));
  ASSERT_NE(opened.store, nullptr) << opened.reason;
  TestHttpServer server;
  server.SetResponse("/page", TestHttpServer::Response("HTTP/1.0 200 OK\r\nContent-Type: text/html",
                                                       "<p id=\"here\">Hello</p>"));
  platform::QtUiThread ui;
  ScanQueue queue(&ui);
  queue.WatchRulesFrom(opened.store.get());
  VersionKeeper keeper(opened.store.get());
  platform::MemorySettings settings;
  test::ScriptedPrompt prompt;
  {
    // In an inner block, so the list is destroyed before the keeper, the queue and the UI thread
    // object declared above it.
    PageList document(settings, prompt, queue);
    document.KeepVersions(&keeper);
    PageRecord* page = document.AddPage("Page", server.Url("/page"));
    ASSERT_NE(page, nullptr);
    auto checks = [&] { return server.Requests().size(); };
    // True once a check has stored a header and nothing is busy with the page. The lock is held
    // just for the look, so the check can take it between two calls.
    auto settled = [&] {
      PageLock lock(page->mutex());
      return !page->header.empty() && page->busy_count == 0;
    };
    ASSERT_TRUE(WaitUntil([&] { return checks() == 1 && settled(); }));
    EXPECT_EQ(page->unavailable_reason, UnavailableReason::kNone);
    // Stores a CSS selector through the sheet, then scans the page and waits for that one check to
    // end.
    const auto scan_with = [&](const char* selector) {
      WhenModal([selector](QWidget* sheet) {
        sheet->findChild<QTabWidget*>()->setCurrentIndex(kFilterTab);
        Control<QComboBox>(sheet, "watchKind")->setCurrentIndex(1);
        Type(Control<QLineEdit>(sheet, "selector"), selector);
        Control<QPushButton>(sheet, "ok")->click();
      });
      {
        // The lock ends with this block, before the scan starts; the check needs it to store its
        // results. Clearing the mark under it means that a mark seen later comes from the new
        // check.
        PageLock lock(page->mutex());
        page->changed = 0;  // seen
        ShowPageProperties(document, nullptr, *page);
      }
      const std::size_t before = checks();
      PageRecord* pages[] = {page};
      document.ScanPages(pages);
      // Both conditions are needed: the request count rises before the answer is stored, and the
      // busy count may still be 0 before the check has begun.
      EXPECT_TRUE(WaitUntil([&] {
        PageLock lock(page->mutex());
        return checks() == before + 1 && page->busy_count == 0;  // its results stored
      }));
    };
    scan_with("#here");
    {
      PageLock lock(page->mutex());
      EXPECT_EQ(page->unavailable_reason, UnavailableReason::kNone);
      EXPECT_EQ(page->changed, 0);
    }
    // The server's answer is the same as before and only the selector differs. A queue still using
    // the rules it read for "#here" would find its part and never report it missing.
    scan_with("#gone");
    EXPECT_TRUE(WaitUntil([&] {
      PageLock lock(page->mutex());
      return page->unavailable_reason == UnavailableReason::kWatchedPartMissing;
    }));
    // Checks are stopped while the page and the list still exist, and then the list lets go of the
    // keeper.
    queue.StopAllScans();
    document.KeepVersions(nullptr);
  }
}

}  // namespace
}  // namespace pw
