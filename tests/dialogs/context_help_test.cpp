#include "dialogs/context_help.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWhatsThis>

#include "dialogs/add_page_dialog.h"
#include "dialogs/dialogs_fixture.h"
#include "dialogs/help_window.h"
#include "dialogs/option_browser_page.h"
#include "dialogs/site_content_page.h"
#include "dialogs/site_filter_page.h"
#include "dialogs/site_general_page.h"
#include "dialogs/site_scan_page.h"
#include "model/page_record.h"

namespace pw {
namespace {

using test::Control;

// The Web Site Properties sheet as the program builds it, shown, for one page.
class PropertiesSheet {
 public:
  PropertiesSheet() : sheet(QStringLiteral("Web Site Properties"), nullptr) {
    sheet.AddPage(new SiteGeneralPage(page));
    sheet.AddPage(new SiteScanPage(page));
    sheet.AddPage(new SiteContentPage(page));
    sheet.AddPage(new SiteFilterPage(page, nullptr));
    sheet.show();
  }
  ~PropertiesSheet() { QWhatsThis::hideText(); }
  QWidget* Show(int tab, const char* control) {
    sheet.tabs()->setCurrentIndex(tab);
    return Control<QWidget>(&sheet, control);
  }

  PageRecord page;
  HelpPropertySheet sheet;
};

// The topics that the context help shows while it lives.
class ShownTopics {
 public:
  ShownTopics() : spy_(&ContextHelp::Instance(), &ContextHelp::topicShown) {}
  std::vector<std::string> Take() {
    std::vector<std::string> shown;
    for (const QList<QVariant>& call : spy_) shown.push_back(call.at(0).toString().toStdString());
    spy_.clear();
    QWhatsThis::hideText();
    return shown;
  }

 private:
  QSignalSpy spy_;
};

using Topics = std::vector<std::string>;

TEST(ContextHelp, F1ShowsTheTopicOfTheControlFromItsPagesTable) {
  PropertiesSheet sheet;
  ShownTopics topics;
  const struct {
    int tab;
    const char* control;
    Topics shown;
  } cases[] = {
      {0, "url", {"context.site-general.url"}},  // the URL edit and its label share a topic
      {0, "urlLabel", {"context.site-general.url"}},
      {0, "keepLocalCopy", {"context.site-general.keep-local-copy"}},
      {0, "typeLabel", {}},  // "Type:" has none
      {1, "firstScanned", {"context.site-scan.first-scanned"}},
      {1, "firstScannedLabel", {"context.site-scan.first-scanned"}},
      {1, "manual", {"context.site-scan.manual"}},
      {1, "frequency", {"context.site-scan.frequency"}},
      {1, "frequencyText", {}},
      {2, "header", {"context.site-content.header"}},
      {3, "ignoreLabel", {"context.site-filter.ignore"}},
      {3, "minWordsUnit", {"context.site-filter.min-words"}},
      {3, "storeProblem", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control);
    QTest::keyClick(sheet.Show(c.tab, c.control), Qt::Key_F1);
    EXPECT_EQ(topics.Take(), c.shown);
  }
}

TEST(ContextHelp, AClickInWhatsThisModeShowsTheTopicOfTheControlClicked) {
  PropertiesSheet sheet;
  ShownTopics topics;
  QWidget* weekly = sheet.Show(1, "weekly");
  QTest::keyClick(weekly, Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_TRUE(QWhatsThis::inWhatsThisMode());
  QWhatsThis::leaveWhatsThisMode();

  const QPoint inside = weekly->mapToGlobal(QPoint(6, weekly->height() / 2));
  QHelpEvent query(QEvent::QueryWhatsThis, QPoint(6, weekly->height() / 2), inside);
  QApplication::sendEvent(weekly, &query);
  EXPECT_TRUE(query.isAccepted());
  QHelpEvent click(QEvent::WhatsThis, QPoint(6, weekly->height() / 2), inside);
  QApplication::sendEvent(weekly, &click);
  EXPECT_EQ(topics.Take(), Topics{"context.site-scan.weekly"});

  // A control without a topic shows nothing, and its parent's topic does not stand in.
  QWidget* text = sheet.Show(1, "frequencyText");
  const QPoint on_text = text->mapToGlobal(QPoint(2, 2));
  QHelpEvent none(QEvent::WhatsThis, QPoint(2, 2), on_text);
  QApplication::sendEvent(text, &none);
  EXPECT_EQ(topics.Take(), Topics{});
}

// Runs `choose` with the next pop-up menu once it shows.
void WhenMenu(std::function<void(QMenu*)> choose) {
  QTimer::singleShot(0, [choose] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    choose(menu);
  });
}

QStringList Texts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) texts << action->text();
  }
  return texts;
}

void RightClick(QWidget* control) {
  const QPoint at(4, control->height() / 2);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
  QApplication::sendEvent(control, &event);
}

TEST(ContextHelp, RightClickOffersWhatsThisWhereThereIsATopic) {
  PropertiesSheet sheet;
  ShownTopics topics;

  bool menu_shown = false;
  WhenMenu([&](QMenu* menu) {
    menu_shown = true;
    EXPECT_EQ(Texts(menu), QStringList{"What's This?"});
    menu->setActiveAction(menu->actions().back());
    QTest::keyClick(menu, Qt::Key_Return);
  });
  RightClick(sheet.Show(0, "keepLocalCopy"));
  EXPECT_TRUE(menu_shown);
  EXPECT_EQ(topics.Take(), Topics{"context.site-general.keep-local-copy"});

  // "Type:" has no topic: no menu at all.
  RightClick(sheet.Show(0, "typeLabel"));
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  EXPECT_EQ(topics.Take(), Topics{});

  // An edit keeps its own menu, with What's This? at the end.
  menu_shown = false;
  WhenMenu([&](QMenu* menu) {
    menu_shown = true;
    const QStringList texts = Texts(menu);
    EXPECT_GT(texts.size(), 2);
    EXPECT_TRUE(texts.indexOf(QRegularExpression(QStringLiteral("Select All.*"))) >= 0)
        << texts.join(u',').toStdString();
    EXPECT_EQ(texts.back(), "What's This?");
    menu->close();
  });
  RightClick(sheet.Show(0, "url"));
  EXPECT_TRUE(menu_shown);
  EXPECT_EQ(topics.Take(), Topics{});
}

// A topic belongs to the control that carries it, not to its name: a control outside the
// pages keeps its own topic whichever page is current, one named like a page's control
// gets none of that control's, and the sheet's own tabs and buttons have none.
TEST(ContextHelp, ATopicIsTheControlsOwnNotItsNames) {
  PropertiesSheet sheet;
  auto* outside = new QLabel(&sheet.sheet);
  SetHelpTopics({{outside, "context.site-general.keep-local-copy"}});
  auto* namesake = new QLabel(&sheet.sheet);
  namesake->setObjectName(QStringLiteral("keepLocalCopy"));
  for (int tab : {0, 1}) {
    SCOPED_TRACE(tab);
    sheet.sheet.tabs()->setCurrentIndex(tab);
    EXPECT_EQ(HelpTopicFor(outside), "context.site-general.keep-local-copy");
    EXPECT_EQ(HelpTopicFor(namesake), "");
  }
  EXPECT_EQ(HelpTopicFor(Control<QWidget>(&sheet.sheet, "ok")), "");
  EXPECT_EQ(HelpTopicFor(sheet.sheet.tabs()->tabBar()), "");

  HelpPropertySheet options(QStringLiteral("Options"), nullptr);
  options.AddPage(new OptionBrowserPage(BrowserSettingsValues{}));
  EXPECT_EQ(HelpTopicFor(Control<QWidget>(&options, "path")), "context.options-browser.path");
  EXPECT_EQ(HelpTopicFor(Control<QWidget>(&options, "browse")), "context.options-browser.browse");
  // Marked as having none: the group around it does not answer for it.
  EXPECT_EQ(HelpTopicFor(Control<QWidget>(&options, "program")), "");
}

TEST(ContextHelp, TheAddNewPageHelpButtonOpensItsTopic) {
  test::ScriptedPrompt prompt;
  AddPageDialog dialog(nullptr, "", "", prompt);
  dialog.show();
  ShownTopics topics;
  QTest::keyClick(Control<QWidget>(&dialog, "url"), Qt::Key_F1);
  QTest::keyClick(Control<QWidget>(&dialog, "descriptionLabel"), Qt::Key_F1);
  QTest::keyClick(Control<QWidget>(&dialog, "help"), Qt::Key_F1);
  EXPECT_EQ(topics.Take(), (Topics{"context.add-page.url", "context.add-page.description-label"}));

  QTest::mouseClick(Control<QPushButton>(&dialog, "help"), Qt::LeftButton);
  HelpWindow* window = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* help = qobject_cast<HelpWindow*>(top)) window = help;
  }
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->browser()->documentTitle(), "Add New Page");
  window->close();
}

}  // namespace
}  // namespace pw
