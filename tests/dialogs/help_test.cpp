/*
 * Checks the help against the dialogs that point into it and against itself, then drives the help
 * window and the shutdown of its engine. AllControlTopics gathers the topic ids set on the
 * controls of dialogs that are built but not shown, and the first test looks each one up. The
 * tests get the engine from HelpEngine() and one of them closes it with CloseHelp(), so an engine
 * pointer must not be kept past that call. Contents and search index are built in the background,
 * so the window test waits for the former and repeats its search for the latter.
 */
#include "dialogs/help.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <set>

#include <QApplication>
#include <QDeadlineTimer>
#include <QHelpContentModel>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpFilterEngine>
#include <QHelpIndexModel>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVariant>

#include "dialogs/add_page_dialog.h"
#include "dialogs/context_help.h"
#include "dialogs/help_window.h"
#include "dialogs/option_browser_page.h"
#include "dialogs/option_connections_page.h"
#include "dialogs/option_history_page.h"
#include "dialogs/site_content_page.h"
#include "dialogs/site_general_page.h"
#include "dialogs/site_scan_page.h"
#include "dialogs/what_changed_window.h"
#include "history/version_store.h"
#include "model/page_record.h"
#include "support/recording_shell.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"

namespace pw {
namespace {

// The topics that the controls of the program's dialogs carry.
std::set<QString> AllControlTopics() {
  PageRecord page;
  pw::test::ScriptedPrompt prompt;
  AddPageDialog add(nullptr, "", "", prompt);
  SiteGeneralPage general(page);
  SiteScanPage scan(page);
  SiteContentPage content(page);
  OptionBrowserPage browser(BrowserSettingsValues{});
  OptionHistoryPage history_page(history::Limits{}, nullptr, prompt);
  pw::test::TempDir dir;
  // Declared before the window that uses it, so that it is destroyed after that window.
  const std::unique_ptr<history::VersionStore> store =
      history::VersionStore::Open(dir.File("history.sqlite")).store;
  pw::test::RecordingShell shell;
  WhatChangedWindow what_changed(store.get(), "http://h/", "h", shell, prompt, nullptr);
  OptionConnectionsPage connections(ConnectionLimits{});
  std::set<QString> topics;
  // The element type is spelled out because the addresses are of different classes. Only
  // descendants are searched, so a topic set on a dialog itself is not counted.
  for (const QWidget* dialog : std::initializer_list<const QWidget*>{
           &add, &general, &scan, &content, &browser, &history_page, &what_changed, &connections}) {
    for (const QWidget* control : dialog->findChildren<QWidget*>()) {
      // A control without the property gives an invalid QVariant, which turns into an empty string
      // and is skipped. The set keeps a topic shared by several controls once.
      const QString topic = control->property(kHelpTopicProperty).toString();
      if (!topic.isEmpty()) topics.insert(topic);
    }
  }
  return topics;
}

// Waits for `signal` of `object`, at most a few seconds; true when it came.
template <typename Object, typename Signal>
bool WaitFor(Object* object, Signal signal) {
  // The spy sees only signals sent from here on. A caller must first check that the awaited state
  // is not there already, or it waits the full ten seconds for nothing.
  QSignalSpy spy(object, signal);
  return spy.count() > 0 || spy.wait(10000);
}

TEST(Help, EveryControlsTopicExists) {
  ASSERT_NE(HelpEngine(), nullptr);
  const std::set<QString> topics = AllControlTopics();
  // The exact count also catches a control that lost its topic, which the loop below could not
  // notice. It has to be changed along with the topics of the controls.
  EXPECT_EQ(topics.size(), 34u);
  // Two parts after "context.", each of small letters and hyphens: "context.add-page.url" would
  // match, while a digit, a capital or a third dot would not.
  static const QRegularExpression kName(QStringLiteral("^context\\.[a-z-]+\\.[a-z-]+$"));
  for (const QString& topic : topics) {
    SCOPED_TRACE(topic.toStdString());
    EXPECT_TRUE(kName.match(topic).hasMatch());
    EXPECT_FALSE(HelpTopicUrl(topic).isEmpty());
    const QString text = HelpTopicText(topic);
    EXPECT_TRUE(text.startsWith(QLatin1String("<p><b>"))) << text.toStdString();
    // More than 40 characters, so that markup around a short title alone does not pass.
    EXPECT_GT(text.size(), 40);
  }
  EXPECT_TRUE(HelpTopicText(QString::fromLatin1(kNoHelpTopic)).isEmpty());
}

TEST(Help, TheWindowsOwnTopicsExist) {
  for (const char* id :
       {"topic.contents", "topic.using-help", "topic.main-window", "context.main-window",
        "dialog.add-page", "dialog.site-properties", "dialog.site-general", "dialog.site-scan",
        "dialog.site-content", "dialog.site-filter", "dialog.options", "dialog.options-browser",
        "dialog.about", "dialog.what-changed", "dialog.options-history",
        "dialog.options-connections"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(HelpTopicText(QString::fromLatin1(id)).isEmpty());
  }
}

TEST(Help, EveryLinkOfEveryTopicLeadsToATopic) {
  QHelpEngine* engine = HelpEngine();
  ASSERT_NE(engine, nullptr);
  // With nothing registered, value(0) gives an empty string instead of failing; the check on the
  // number of files then stops the test.
  const QString space = engine->registeredDocumentations().value(0);
  const QList<QUrl> files = engine->files(space, QString(), QStringLiteral("html"));
  ASSERT_GT(files.size(), 60);
  // Captures up to the closing quote or a '#': "a.html#part" gives "a.html", and a link within the
  // same page, "#part", does not match at all.
  static const QRegularExpression kHref(QStringLiteral("href=\"([^\"#]+)"));
  for (const QUrl& file : files) {
    const QString page = QString::fromUtf8(engine->fileData(file));
    for (auto match = kHref.globalMatch(page); match.hasNext();) {
      // Links are relative to the page they stand in, so each is resolved against that page's own
      // address. A file that the help lacks has empty data.
      const QUrl target = file.resolved(QUrl(match.next().captured(1)));
      SCOPED_TRACE(file.toString().toStdString() + " -> " + target.toString().toStdString());
      EXPECT_FALSE(engine->fileData(target).isEmpty());
    }
  }
}

TEST(Help, WindowShowsContentsIndexAndFindsWords) {
  ShowHelpContents(nullptr);
  auto* window = qobject_cast<HelpWindow*>(QApplication::activeWindow());
  // The help window may be open without being the active one, so it is then looked for among all
  // top-level windows.
  if (window == nullptr) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* help = qobject_cast<HelpWindow*>(top)) window = help;
    }
  }
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Pagewarden Help");
  EXPECT_EQ(window->browser()->documentTitle(), "Pagewarden Help");

  QHelpEngine* engine = HelpEngine();
  QHelpContentModel* contents = engine->contentModel();
  // The contents may be finished by now, and their signal gone; waiting is right only while there
  // are no rows.
  if (contents->rowCount() == 0) {
    ASSERT_TRUE(WaitFor(contents, &QHelpContentModel::contentsCreated));
  }
  ASSERT_EQ(contents->rowCount(), 1);
  EXPECT_GT(contents->rowCount(contents->index(0, 0)), 10);

  ShowUsingHelp(nullptr);
  EXPECT_EQ(window->browser()->documentTitle(), "Using Help");

  // Picking the index or the search puts the typing there.
  QApplication::setActiveWindow(window);
  auto* navigation = window->findChild<QTabWidget*>(QStringLiteral("navigation"));
  ASSERT_NE(navigation, nullptr);
  navigation->setCurrentWidget(window->findChild<QWidget*>(QStringLiteral("indexTab")));
  EXPECT_EQ(QApplication::focusWidget(),
            window->findChild<QLineEdit*>(QStringLiteral("indexFilter")));
  navigation->setCurrentWidget(window->findChild<QWidget*>(QStringLiteral("searchTab")));
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  // The query widget is made of several parts, so the focus may be on any child inside it.
  EXPECT_TRUE(engine->searchEngine()->queryWidget()->isAncestorOf(QApplication::focusWidget()));
  navigation->setCurrentIndex(0);

  // The index is built in the background since the window opened; search until it is.
  QHelpSearchEngine* search = engine->searchEngine();
  QSignalSpy indexed(search, &QHelpSearchEngine::indexingFinished);
  bool import_topic = false;
  // A search made before the index is ready finishes normally but finds too little. Each round
  // therefore searches again, until the topic turns up or twenty seconds have passed.
  for (QDeadlineTimer deadline(20000); !import_topic && !deadline.hasExpired();) {
    QSignalSpy found(search, &QHelpSearchEngine::searchingFinished);
    search->search(QStringLiteral("bookmarks"));
    ASSERT_TRUE(found.wait(10000));
    for (const QHelpSearchResult& result : search->searchResults(0, search->searchResultCount())) {
      import_topic |= result.url().fileName() == QLatin1String("file-import-netscape.html");
    }
    // Returns at the next end of indexing or after a second; either way the search is tried again.
    if (!import_topic) indexed.wait(1000);
  }
  EXPECT_TRUE(import_topic);
  window->close();
}

// Qt Help builds the contents and the index on threads of its own that read the engine;
// closing the help while they run must not pull the engine from under them (a crash at
// exit, now and then, when the program ended soon after the help was first used).
TEST(Help, ClosedWhileItsContentsAreBuiltLeavesNoThreadOnAFreedEngine) {
  // Freed memory filled with a pattern, so that a thread reading it goes astray at once.
  mallopt(M_PERTURB, 0x5a);
  // Whether a builder thread is still reading when the help closes is a matter of timing, so many
  // rounds are run. Each round asks for the engine anew, as CloseHelp() ended the last one.
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    QHelpEngine* engine = HelpEngine();
    ASSERT_NE(engine, nullptr);
    const QString filter = engine->filterEngine()->activeFilter();
    engine->contentModel()->createContents(filter);
    engine->indexModel()->createIndex(filter);
    CloseHelp();
  }
  mallopt(M_PERTURB, 0);
  // The help comes back at its next use.
  EXPECT_FALSE(HelpTopicText(QStringLiteral("topic.contents")).isEmpty());
}

}  // namespace
}  // namespace pw
