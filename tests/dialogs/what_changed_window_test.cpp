#include "dialogs/what_changed_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>

#include "dialogs/dialogs_fixture.h"
#include "dialogs/difference_view.h"
#include "dialogs/history_access.h"
#include "history/version_store.h"
#include "support/recording_shell.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::Control;

constexpr char kUrl[] = "http://h/page.html";
// Sat 19 Dec 2026 20:00 UTC, and later versions an hour apart each.
constexpr std::int64_t kFirstTime = 1797710400;

// A line of the difference as "text" with its marked runs: [+added] and [-removed].
std::string MarkedLine(const QTextBlock& block) {
  std::string line;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const std::string text = fragment.text().toStdString();
    const QTextCharFormat format = fragment.charFormat();
    if (format.fontUnderline()) {
      line += "[+" + text + "]";
    } else if (format.fontStrikeOut()) {
      line += "[-" + text + "]";
    } else {
      line += text;
    }
  }
  return line;
}

class WhatChangedTest : public ::testing::Test {
 protected:
  WhatChangedTest() {
    setenv("TZ", "UTC", 1);
    tzset();
    history::OpenResult opened = history::VersionStore::Open(dir_.File("history.sqlite"));
    EXPECT_EQ(opened.reason, "");
    store_ = std::move(opened.store);
  }
  ~WhatChangedTest() override { delete window_.data(); }

  // Keeps versions of the page, one an hour, each with the summary given.
  void Keep(const std::vector<std::string>& bodies, const char* type = "text/html",
            history::Summary summary = {}) {
    for (const std::string& body : bodies) {
      history::Version version{kFirstTime + 3600 * kept_++, "HTTP/1.1 200 OK", type, body};
      ASSERT_TRUE(store_->Add(kUrl, version, summary));
    }
  }

  // The window of the page, once the difference of its newest version shows.
  WhatChangedWindow& Open() {
    window_ = new WhatChangedWindow(store_.get(), kUrl, "A page", shell_, prompt_, nullptr);
    window_->show();
    AwaitDifference();
    return *window_;
  }
  void AwaitDifference() {
    QSignalSpy shown(window_.data(), &WhatChangedWindow::differenceShown);
    ASSERT_TRUE(shown.count() > 0 || shown.wait(5000));
  }
  QPlainTextEdit* Difference() { return Control<QPlainTextEdit>(window_, "difference"); }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (QTextBlock b = Difference()->document()->begin(); b.isValid(); b = b.next()) {
      lines.push_back(MarkedLine(b));
    }
    return lines;
  }
  std::string Note() { return Control<QLabel>(window_, "note")->text().toStdString(); }
  int CursorLine() { return Difference()->textCursor().blockNumber(); }

  test::TempDir dir_;
  std::unique_ptr<history::VersionStore> store_;
  test::RecordingShell shell_;
  test::ScriptedPrompt prompt_;
  QPointer<WhatChangedWindow> window_;
  int kept_ = 0;
};

TEST_F(WhatChangedTest, ListsTheVersionsNewestFirstWithTheirWords) {
  Keep({"<p>a</p>"}, "text/html", {0, 0, ""});
  Keep({"<p>b</p>"}, "text/html", {1, 1, "b"});
  Keep({"<p>c d</p>"}, "text/html", {12, 3, "c d"});
  Open();
  auto* versions = Control<QTreeWidget>(window_, "versions");
  std::vector<std::string> rows;
  for (int i = 0; i < versions->topLevelItemCount(); ++i) {
    rows.push_back((versions->topLevelItem(i)->text(0) + " | " + versions->topLevelItem(i)->text(1))
                       .toStdString());
  }
  EXPECT_THAT(rows, ::testing::ElementsAre("Sat 19 Dec 2026 22:00 | +12 \u22123",
                                           "Sat 19 Dec 2026 21:00 | +1 \u22121",
                                           "Sat 19 Dec 2026 20:00 | first version"));
  EXPECT_EQ(versions->currentItem(), versions->topLevelItem(0));
  EXPECT_EQ(window_->windowTitle(), "What Changed - A page");
  EXPECT_FALSE(window_->isModal());
  // Esc closes it, and it goes.
  QTest::keyClick(window_, Qt::Key_Escape);
  QTRY_VERIFY(window_.isNull());
}

// Added words underlined, removed words struck through, whole lines likewise; a page's
// markup and scripts never become anything but the text they are.
TEST_F(WhatChangedTest, MarksAddedAndRemovedWordsAndShowsPagesAsText) {
  const struct {
    const char* name;
    const char* type;
    std::string before;
    std::string after;
    std::vector<std::string> lines;
  } cases[] = {
      {"a word replaced",
       "text/html",
       "<p>one two three</p>",
       "<p>one four three</p>",
       {"one [-two ][+four ]three"}},
      {"a line added and a script left out",
       "text/html",
       "<p>kept</p>",
       "<p>kept</p><p>new line</p><script>document.write('x')</script>",
       {"kept", "[+new line]"}},
      {"markup in a text version stays text",
       "text/plain",
       "<b>x</b>\n",
       "<b>x</b>\n<img src=http://h/p.png onerror=alert(1)>\n",
       {"<b>x</b>", "[+<img src=http://h/p.png onerror=alert(1)>]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->ForgetAll();
    Keep({c.before, c.after}, c.type);
    delete window_.data();
    Open();
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_THAT(Note(), ::testing::StartsWith("Compared with the version of "));
    // Nothing of the page reached the document as a resource or a link.
    EXPECT_EQ(Difference()->document()->toHtml().count("<img"), 0);
    EXPECT_EQ(Difference()->document()->toHtml().count("<a "), 0);
  }
}

TEST_F(WhatChangedTest, FoldsLongUnchangedStretches) {
  std::string before;
  std::string after;
  for (int i = 1; i <= 30; ++i) {
    before += "line " + std::to_string(i) + "\n";
    after += (i == 15 ? std::string("line fifteen") : "line " + std::to_string(i)) + "\n";
  }
  Keep({before, after}, "text/plain");
  Open();
  EXPECT_THAT(Lines(),
              ::testing::ElementsAre("\u2026 11 unchanged lines \u2026", "line 12", "line 13",
                                     "line 14", "line [-15] [+fifteen]", "line 16", "line 17",
                                     "line 18", "\u2026 12 unchanged lines \u2026"));
}

// A long difference is built in slices; every line of it arrives, in order.
TEST_F(WhatChangedTest, ALongDifferenceIsShownWhole) {
  std::string before;
  std::string after;
  for (int i = 0; i < 6000; ++i) {
    before += "line " + std::to_string(i) + " old\n";
    after += "line " + std::to_string(i) + " new\n";
  }
  Keep({before, after}, "text/plain");
  Open();
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6000u);
  EXPECT_EQ(lines.front(), "line 0 [-old] [+new]");
  EXPECT_EQ(lines.back(), "line 5999 [-old] [+new]");
  EXPECT_EQ(CursorLine(), 0);
}

// A run of a shown line: added ('+'), removed ('-') or other ('=') text.
struct MarkedRun {
  char kind;
  std::string text;
  bool operator==(const MarkedRun&) const = default;
};
void PrintTo(const MarkedRun& run, std::ostream* out) {
  *out << run.kind << '"' << run.text.substr(0, 40) << (run.text.size() > 40 ? "...\"" : "\"");
}
void AddRun(std::vector<MarkedRun>* runs, char kind, const std::string& text) {
  if (text.empty()) return;
  if (!runs->empty() && runs->back().kind == kind) {
    runs->back().text += text;
  } else {
    runs->push_back({kind, text});
  }
}

// The lines of the difference as shown, each line's pieces joined, as runs of marked text.
std::vector<std::vector<MarkedRun>> ShownLines(QPlainTextEdit* view) {
  std::vector<std::vector<MarkedRun>> lines;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
    if (lines.empty() || b.userState() != DifferenceView::kContinued) lines.emplace_back();
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      const char kind = format.fontUnderline() ? '+' : format.fontStrikeOut() ? '-' : '=';
      AddRun(&lines.back(), kind, it.fragment().text().toStdString());
    }
  }
  return lines;
}

// The added and removed runs alone: the window puts a blank of its own between removed
// words and the added ones that replace them.
std::vector<MarkedRun> Marked(const std::vector<MarkedRun>& runs) {
  std::vector<MarkedRun> marked;
  for (const MarkedRun& run : runs) {
    if (run.kind != '=') AddRun(&marked, run.kind, run.text);
  }
  return marked;
}

// One very long line (a minified JSON text, one long word of characters beyond the BMP),
// with changes spread over it, between short lines and beside a long unchanged one: it is
// shown in pieces of a bounded length, broken after a blank or punctuation where there is
// one and never within a character; the marks are those of the difference; copy gives the
// lines as they were; next and previous change go by lines, whatever piece the cursor is on.
TEST_F(WhatChangedTest, AVeryLongLineIsShownInPiecesThatKeepItsMarks) {
  const auto json = [](int version, const std::string& blank) {
    std::string text = "{\"items\":[";
    for (int i = 0; i < 600; ++i) {
      std::string note = "the" + blank + "words" + blank + "around" + blank + "it";
      if (i % 50 == 7) note = "version" + blank + std::to_string(version) + blank + "news";
      text += (i > 0 ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"note\":\"" +
              note + "\"}";
    }
    return text + "]}";
  };
  std::string wide_word;  // U+1F600 each, two UTF-16 units
  for (int i = 0; i < 5000; ++i) wide_word += "\xF0\x9F\x98\x80";
  const struct {
    const char* name;
    std::string before;
    std::string after;
    bool breaks;  // at a blank or punctuation, never cut
  } cases[] = {
      {"with blanks", json(1, " "), json(2, " "), true},
      {"minified", json(1, "_"), json(2, "_"), true},
      {"one word", "a" + wide_word, "b" + wide_word, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    delete window_.data();
    store_->ForgetAll();
    const std::string same_long = c.before + "unchanged";
    Keep({"head\n" + c.before + "\nsame\n" + same_long + "\ntail old\n",
          "head\n" + c.after + "\nsame\n" + same_long + "\ntail new\n"},
         "text/plain");
    Open();
    QPlainTextEdit* view = Difference();
    int pieces = 0;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
      const QString text = b.text();
      EXPECT_LE(text.size(), DifferenceView::kPieceLength + 1);  // and a blank between runs
      ASSERT_FALSE(text.isEmpty() || text.back().isHighSurrogate()) << b.blockNumber();
      if (b.next().isValid() && b.next().userState() == DifferenceView::kContinued) {
        ++pieces;
        if (c.breaks) {
          EXPECT_TRUE(QStringLiteral(" ,;:>}])").contains(text.back())) << text.toStdString();
        }
      }
    }
    EXPECT_GE(pieces, 4);  // the long lines, changed and unchanged, are each in pieces

    const std::vector<history::VersionInfo> versions = store_->Versions(kUrl);
    ASSERT_EQ(versions.size(), 2u);
    const VersionDifference prepared =
        WhatChangedWindow::Prepare(*store_, versions[1].id, versions[0].id);
    const std::vector<std::vector<MarkedRun>> shown = ShownLines(view);
    ASSERT_EQ(shown.size(), prepared.difference.lines.size());
    for (std::size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(i);
      std::vector<MarkedRun> expected;
      for (const compare::Span& span : prepared.difference.lines[i].spans) {
        const char kind = span.kind == compare::Span::Kind::kAdded     ? '+'
                          : span.kind == compare::Span::Kind::kRemoved ? '-'
                                                                       : '=';
        AddRun(&expected, kind, span.text);
      }
      EXPECT_EQ(Marked(shown[i]), Marked(expected));
    }

    view->setFocus();
    view->selectAll();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    const QStringList copied = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(copied.size(), static_cast<qsizetype>(shown.size()));
    EXPECT_TRUE(copied.contains(QString::fromStdString(same_long)));
    EXPECT_EQ(copied.back(), "tail old new");

    // A change begins at each piece that holds marked words after one that holds none,
    // and F7 and Shift+F7 go through them in order, from wherever the cursor is.
    std::vector<int> starts;
    bool before_marked = false;
    for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) {
      bool marked = false;
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        marked = marked || format.fontUnderline() || format.fontStrikeOut();
      }
      if (marked && !before_marked) starts.push_back(b.blockNumber());
      before_marked = marked;
    }
    EXPECT_EQ(window_->change_blocks(), starts);
    ASSERT_GE(starts.size(), 2u);
    view->moveCursor(QTextCursor::Start);  // moved by the copy
    QTest::keyClick(window_, Qt::Key_F7);
    EXPECT_EQ(CursorLine(), starts.front());
    for (std::size_t i = 1; i < starts.size(); ++i) {
      QTest::keyClick(window_, Qt::Key_F7);
      EXPECT_EQ(CursorLine(), starts[i]);
    }
    EXPECT_TRUE(view->textCursor().block().text().startsWith("tail"));
    QTest::keyClick(window_, Qt::Key_F7, Qt::ShiftModifier);
    EXPECT_EQ(CursorLine(), starts[starts.size() - 2]);
    // From a piece between two changes, the next one after it.
    const int between = starts.size() > 2 ? starts[1] - 1 : -1;
    if (between > starts[0]) {
      view->setTextCursor(QTextCursor(view->document()->findBlockByNumber(between)));
      QTest::keyClick(window_, Qt::Key_F7);
      EXPECT_EQ(CursorLine(), starts[1]);
    }
  }
}

TEST_F(WhatChangedTest, NextAndPreviousChangeByKeysAndButtons) {
  std::string before;
  std::string after;
  for (int i = 1; i <= 40; ++i) {
    before += "line " + std::to_string(i) + "\n";
    after += "line " + std::to_string(i) + (i == 5 || i == 30 ? " more" : "") + "\n";
  }
  Keep({before, after}, "text/plain");
  Open();
  ASSERT_EQ(window_->change_blocks().size(), 2u);
  const int first = window_->change_blocks()[0];
  const int second = window_->change_blocks()[1];
  auto* next = Control<QPushButton>(window_, "nextChange");
  auto* previous = Control<QPushButton>(window_, "previousChange");
  // The window opens on the first change.
  EXPECT_EQ(CursorLine(), first);
  EXPECT_TRUE(next->isEnabled());
  EXPECT_FALSE(previous->isEnabled());
  QTest::keyClick(window_, Qt::Key_F7);
  EXPECT_EQ(CursorLine(), second);
  EXPECT_FALSE(next->isEnabled());
  EXPECT_TRUE(previous->isEnabled());
  QTest::keyClick(window_, Qt::Key_F7);  // no change after the last
  EXPECT_EQ(CursorLine(), second);
  QTest::keyClick(window_, Qt::Key_F7, Qt::ShiftModifier);
  EXPECT_EQ(CursorLine(), first);
  next->click();
  EXPECT_EQ(CursorLine(), second);
  previous->click();
  EXPECT_EQ(CursorLine(), first);
}

TEST_F(WhatChangedTest, VersionsWithoutADifferenceToShowSaySo) {
  const struct {
    const char* name;
    std::vector<std::string> bodies;
    const char* type;
    std::string note;
    std::vector<std::string> lines;
  } cases[] = {
      {"the first version",
       {"<p>all new</p>"},
       "text/html",
       "The first version kept: all of its text is shown as added.",
       {"[+all new]"}},
      {"a binary version",
       {"\x89PNG", "\x89PNG\r\n"},
       "image/png",
       "This version is binary content (image/png, 6 bytes), which has no text to show.",
       {""}},
      {"the same text",
       {"<p>same</p>", "<p>same</p><!-- x -->"},
       "text/html",
       "The text is the same as in the version of Sat 19 Dec 2026 20:00.",
       {"\u2026 1 unchanged line \u2026"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->ForgetAll();
    kept_ = 0;
    Keep(c.bodies, c.type);
    delete window_.data();
    Open();
    EXPECT_EQ(Note(), c.note);
    EXPECT_EQ(Lines(), c.lines);
  }
}

TEST_F(WhatChangedTest, AnOlderVersionIsComparedWithTheOneBeforeIt) {
  Keep({"<p>one</p>", "<p>two</p>", "<p>three</p>"});
  Open();
  EXPECT_EQ(Lines(), std::vector<std::string>{"[-two] [+three]"});
  window_->SelectVersion(1);
  AwaitDifference();
  EXPECT_EQ(Lines(), std::vector<std::string>{"[-one] [+two]"});
  window_->SelectVersion(2);
  AwaitDifference();
  EXPECT_EQ(Lines(), std::vector<std::string>{"[+one]"});
}

// A text of `lines` lines of which every fifth says something of version `n`.
std::string LongVersion(int n, int lines = 400) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text +=
        "line " + std::to_string(i) + (i % 5 == 0 ? " of version " + std::to_string(n) : "") + "\n";
  }
  return text;
}

// New versions join the list at the top as they are kept; the user's place stays, unless the
// user was on the newest, which the new newest then takes over.
TEST_F(WhatChangedTest, FollowsNewVersionsKeepingTheUsersPlace) {
  Keep({LongVersion(0), LongVersion(1), LongVersion(2)}, "text/plain");
  Open();
  auto* versions = Control<QTreeWidget>(window_, "versions");
  QScrollBar* bar = Difference()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);

  // On the newest: the new one is selected and shown.
  Keep({LongVersion(3)}, "text/plain");
  window_->ReloadVersions();
  AwaitDifference();
  ASSERT_EQ(versions->topLevelItemCount(), 4);
  EXPECT_EQ(versions->currentItem(), versions->topLevelItem(0));
  EXPECT_EQ(versions->topLevelItem(0)->text(0).toStdString(), "Sat 19 Dec 2026 23:00");
  EXPECT_EQ(Lines()[window_->change_blocks().front()], "line 0 of version [-2] [+3]");
  EXPECT_EQ(Note(),
            "A new version came in and is shown. Compared with the version of Sat 19 Dec 2026 "
            "22:00.");

  // On an older one, scrolled down and with the cursor on a later change: all of it stays.
  window_->SelectVersion(2);
  AwaitDifference();
  EXPECT_EQ(Note(),
            "Compared with the version of Sat 19 Dec 2026 20:00. A newer version is at "
            "the top of the list.");
  ASSERT_TRUE(window_->NextChange());
  ASSERT_TRUE(window_->NextChange());
  bar->setValue(bar->maximum() / 2);
  const int scrolled = bar->value();
  const int line = CursorLine();
  const std::vector<std::string> lines = Lines();
  QSignalSpy shown(window_.data(), &WhatChangedWindow::differenceShown);
  for (int n : {4, 5}) {
    Keep({LongVersion(n)}, "text/plain");
    window_->ReloadVersions();
  }
  QApplication::processEvents();
  ASSERT_EQ(versions->topLevelItemCount(), 6);
  EXPECT_EQ(versions->currentItem(), versions->topLevelItem(4));
  EXPECT_EQ(versions->currentItem()->text(0).toStdString(), "Sat 19 Dec 2026 21:00");
  EXPECT_EQ(shown.count(), 0);  // not compared again
  EXPECT_EQ(Lines(), lines);
  EXPECT_EQ(CursorLine(), line);
  EXPECT_EQ(bar->value(), scrolled);
  EXPECT_EQ(Note(),
            "Compared with the version of Sat 19 Dec 2026 20:00. A newer version is at "
            "the top of the list.");

  // Back on the newest by hand, the note is the plain one.
  window_->SelectVersion(0);
  AwaitDifference();
  EXPECT_EQ(Note(), "Compared with the version of Sun 20 Dec 2026 00:00.");
}

// The page's history forgotten while the window shows it, or while it still builds a long
// difference: the window says there is nothing, and shows the next version that comes.
TEST_F(WhatChangedTest, SaysSoWhenTheHistoryIsForgottenWhileOpen) {
  const auto versions = [this] { return Control<QTreeWidget>(window_, "versions"); };
  for (const bool while_building : {false, true}) {
    SCOPED_TRACE(while_building ? "while building" : "once shown");
    store_->ForgetAll();
    kept_ = 0;
    Keep({LongVersion(0, 6000), LongVersion(1, 6000)}, "text/plain");
    delete window_.data();
    if (while_building) {
      window_ = new WhatChangedWindow(store_.get(), kUrl, "A page", shell_, prompt_, nullptr);
      window_->show();
      QSignalSpy shown(window_.data(), &WhatChangedWindow::differenceShown);
      while (Difference()->document()->blockCount() <= 1) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      }
      ASSERT_EQ(shown.count(), 0);  // part of it is there, the rest to come
    } else {
      Open();
    }
    ASSERT_TRUE(store_->ForgetAll());
    window_->ReloadVersions();
    EXPECT_EQ(versions()->topLevelItemCount(), 0);
    EXPECT_EQ(Note(), "The history keeps no version of this page.");
    EXPECT_EQ(Difference()->toPlainText(), "");
    for (const char* button : {"openVersion", "nextChange", "previousChange"}) {
      EXPECT_FALSE(Control<QPushButton>(window_, button)->isEnabled()) << button;
    }
    window_->OpenSelectedVersion();
    EXPECT_TRUE(shell_.calls.empty());

    Keep({"one line\n"}, "text/plain");
    window_->ReloadVersions();
    AwaitDifference();
    EXPECT_EQ(versions()->topLevelItemCount(), 1);
    EXPECT_EQ(Lines(), std::vector<std::string>{"[+one line]"});
    EXPECT_EQ(Note(), "The first version kept: all of its text is shown as added.");
  }
}

TEST_F(WhatChangedTest, OpenThisVersionWritesItAsStoredWithItsBase) {
  const std::string kept = "<html><head><script>alert('x')</script></head><p>one</p>";
  Keep({kept, "<p>two</p>"});
  Open();
  window_->SelectVersion(1);
  AwaitDifference();
  Control<QPushButton>(window_, "openVersion")->click();
  ASSERT_EQ(shell_.calls.size(), 1u);
  const std::string path = shell_.calls[0].substr(5);
  EXPECT_THAT(path, ::testing::EndsWith(".htm"));
  const std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
  EXPECT_EQ(
      std::string(bytes.begin(), bytes.end()),
      "<html><head><base href=\"http://h/page.html\"><script>alert('x')</script></head><p>one</p>");

  shell_.failure = "xdg-open failed with exit status 4";
  Control<QPushButton>(window_, "openVersion")->click();
  QTRY_COMPARE(prompt_.Texts().size(), 1u);
  EXPECT_EQ(prompt_.Texts()[0], "xdg-open failed with exit status 4.");
}

// Opened while the program is still opening the history: the window says so, and shows
// the page's versions once the history is open, or says that there is none.
TEST_F(WhatChangedTest, OpenedWhileTheHistoryIsOpenedItWaitsForIt) {
  Keep({"<p>alpha beta</p>", "<p>alpha gamma</p>"});
  for (const bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "opened" : "could not be opened");
    delete window_.data();
    HistoryAccess access;
    window_ = new WhatChangedWindow(nullptr, kUrl, "A page", shell_, prompt_, nullptr);
    window_->show();
    auto* versions = Control<QTreeWidget>(window_, "versions");
    EXPECT_EQ(Note(),
              "The page history is being opened; its versions of this page show as soon as it "
              "is open.");
    EXPECT_EQ(versions->topLevelItemCount(), 0);
    EXPECT_FALSE(Control<QPushButton>(window_, "openVersion")->isEnabled());
    access.SetOpened(arrives ? store_.get() : nullptr);
    if (!arrives) {
      EXPECT_EQ(Note(), "The page history could not be opened: no versions to show.");
      EXPECT_EQ(versions->topLevelItemCount(), 0);
      continue;
    }
    AwaitDifference();
    EXPECT_EQ(versions->topLevelItemCount(), 2);
    EXPECT_EQ(Lines(), std::vector<std::string>{"alpha [-beta] [+gamma]"});
  }
}

TEST_F(WhatChangedTest, CopiesTheSelectedTextAsPlainText) {
  Keep({"<p>alpha beta</p>", "<p>alpha gamma</p>"});
  Open();
  Difference()->setFocus();
  Difference()->selectAll();
  QTest::keyClick(Difference(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "alpha beta gamma");
}

// The marked words keep their text readable on the style's light and dark base.
TEST_F(WhatChangedTest, MarkedWordsReadOnLightAndDarkBases) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) {
      v /= 255.0;
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
  };
  const auto contrast = [&](const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
  };
  Keep({"<p>one two</p>", "<p>one three</p>"});
  const QPalette original = QApplication::palette();
  QPalette dark = original;
  dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
  dark.setColor(QPalette::Text, QColor(0xe8, 0xe8, 0xe8));
  dark.setColor(QPalette::Window, QColor(0x2a, 0x2a, 0x2a));
  Open();
  // Switched to the dark style while it is open, the window redraws in darker grounds.
  for (const QPalette& palette : {original, dark}) {
    SCOPED_TRACE(palette.color(QPalette::Base).name().toStdString());
    QApplication::setPalette(palette);
    QApplication::processEvents();
    int marked = 0;
    for (auto it = Difference()->document()->begin().begin(); !it.atEnd(); ++it) {
      const QTextCharFormat format = it.fragment().charFormat();
      if (!format.fontUnderline() && !format.fontStrikeOut()) continue;
      ++marked;
      EXPECT_GE(contrast(format.foreground().color(), format.background().color()), 7.0);
      EXPECT_EQ(format.foreground().color(), palette.color(QPalette::Text));
    }
    EXPECT_EQ(marked, 2);
  }
  QApplication::setPalette(original);
}

}  // namespace
}  // namespace pw
