#include "dialogs/add_page_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QTest>

#include "dialogs/about_dialog.h"
#include "dialogs/dialogs.h"
#include "dialogs/dialogs_fixture.h"
#include "scan/scan_queue.h"

namespace pw {
namespace {

using test::Control;
using test::WhenModal;

class AddNewPage : public test::DocumentTest {};

TEST_F(AddNewPage, ShowsItsTextsWithTheGivenValues) {
  WhenModal([](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Add New Page");
    EXPECT_EQ(Control<QLineEdit>(dialog, "url")->text(), "https://example.org/");
    EXPECT_EQ(Control<QLineEdit>(dialog, "description")->text(), "Example");
    EXPECT_EQ(Control<QLabel>(dialog, "urlLabel")->text(), "URL:");
    EXPECT_EQ(Control<QLabel>(dialog, "descriptionLabel")->text(), "Description:");
    EXPECT_EQ(Control<QLabel>(dialog, "instructions")->text(),
              "Enter the URL for the page you want to scan, and a description of that page.");
    EXPECT_TRUE(Control<QPushButton>(dialog, "ok")->isDefault());
    EXPECT_EQ(Control<QPushButton>(dialog, "cancel")->text(), "Cancel");
    EXPECT_EQ(Control<QPushButton>(dialog, "help")->text(), "Help");
    // The URL has the focus, then Tab goes on in the order of the form.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    EXPECT_EQ(dialog->focusWidget(), Control<QLineEdit>(dialog, "url"));
    const char* order[] = {"description", "ok", "cancel", "help", "url"};
    for (const char* next : order) {
      QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(dialog->focusWidget()->objectName(), next);
    }
    Control<QPushButton>(dialog, "cancel")->click();
  });
  PromptNewPage(document, nullptr, "https://example.org/", "Example");
}

TEST_F(AddNewPage, OkAddsByTheUrlRuleAndQueuesTheFirstScan) {
  const struct {
    const char* typed_url;
    const char* typed_description;
    bool added;
    const char* url;
  } cases[] = {
      {"www.example.org/news/", "News", true, "http://www.example.org/news/"},
      {"HTTPS://Example.org/A", "Capitals", true, "HTTPS://Example.org/A"},
      {"", "", true, "http://"},
      {"www.example.org/news/", "News again", false, nullptr},  // listed already
  };
  std::size_t pages = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed_url);
    document.SetModifiedFlag(false);
    WhenModal([&c](QWidget* dialog) {
      QTest::keyClicks(Control<QLineEdit>(dialog, "url"), c.typed_url);
      QTest::keyClicks(Control<QLineEdit>(dialog, "description"), c.typed_description);
      QTest::keyClick(Control<QLineEdit>(dialog, "description"),
                      Qt::Key_Return);  // the default button
    });
    PromptNewPage(document, nullptr, "", "");
    EXPECT_TRUE(document.IsModified());
    ASSERT_EQ(document.pages().size(), pages + (c.added ? 1 : 0));
    if (!c.added) continue;
    ++pages;
    PageRecord& page = *document.pages().back();
    EXPECT_EQ(page.url, c.url);
    EXPECT_EQ(page.description, c.typed_description);
    EXPECT_EQ(page.frequency, kDaily);
    EXPECT_TRUE(queue.IsQueued(&page));  // its row shows "Updating" at once
  }
}

// OK with an address that is not a web page's says so and leaves the dialog open, the
// address selected to be corrected; corrected, it is taken.
TEST_F(AddNewPage, AnotherSchemeSaysWhyAndKeepsTheDialogOpen) {
  int corrections = 0;
  for (const std::string typed :
       {"ftp://files.example.org/", "javascript:alert(1)", "file:///etc/passwd",
        "mailto:me@example.org", "ftp://me:secret@files.example.org/"}) {
    SCOPED_TRACE(typed);
    prompt.shown.clear();
    // Each one a new address: the list takes an address once.
    const std::string corrected = "example.org/corrected/" + std::to_string(++corrections);
    bool stayed = false;
    QString selected;
    WhenModal([&](QWidget* dialog) {
      auto* url = Control<QLineEdit>(dialog, "url");
      QTest::keyClicks(url, QString::fromStdString(typed));
      QTest::keyClick(url, Qt::Key_Return);
      stayed = dialog->isVisible();
      selected = url->selectedText();
      QTest::keyClicks(url, QString::fromStdString(corrected));  // in place of the selection
      QTest::keyClick(url, Qt::Key_Return);
    });
    const std::size_t before = document.pages().size();
    PromptNewPage(document, nullptr, "", "");
    EXPECT_TRUE(stayed);
    EXPECT_EQ(selected.toStdString(), typed);
    const std::string shown =
        typed.find("secret") != std::string::npos ? "ftp://me:***@files.example.org/" : typed;
    EXPECT_THAT(prompt.Texts(),
                testing::ElementsAre("Pagewarden watches http:// and https:// pages only, so it "
                                     "cannot watch " +
                                     shown + "."));
    ASSERT_EQ(document.pages().size(), before + 1);
    EXPECT_EQ(document.pages().back()->url, "http://" + corrected);
  }
}

// An address that the list holds already, as the import compares them (after the URL
// rule, letters in any case), adds nothing: a message names it, its password hidden, and the
// listed page comes back for the caller to show. Any other address is added.
TEST_F(AddNewPage, AnAddressAlreadyListedAddsNothingAndSaysSo) {
  PageRecord& news = AddLoadedPage("http://user:secret@www.example.org/news/", "News");
  PageRecord& plain = AddLoadedPage("http://plain.example/", "Plain");
  const struct {
    const char* typed;
    const PageRecord* listed;
    const char* message;
  } cases[] = {
      {"http://user:secret@www.example.org/news/", &news,
       "http://user:***@www.example.org/news/ is already in the list."},
      {"HTTP://USER:SECRET@WWW.EXAMPLE.ORG/NEWS/", &news,
       "http://user:***@www.example.org/news/ is already in the list."},
      {"PLAIN.Example/", &plain, "http://plain.example/ is already in the list."},
      {"http://plain.example", nullptr, nullptr},
      {"https://plain.example/", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    prompt.shown.clear();
    const std::size_t before = document.pages().size();
    WhenModal([&c](QWidget* dialog) {
      QTest::keyClicks(Control<QLineEdit>(dialog, "url"), c.typed);
      Control<QPushButton>(dialog, "ok")->click();
    });
    EXPECT_EQ(PromptNewPage(document, nullptr, "", "Typed"), c.listed);
    if (c.listed != nullptr) {
      EXPECT_EQ(document.pages().size(), before);
      EXPECT_EQ(prompt.Texts(), std::vector<std::string>{c.message});
    } else {
      EXPECT_EQ(document.pages().size(), before + 1);
      EXPECT_TRUE(prompt.shown.empty());
    }
  }
}

TEST_F(AddNewPage, AnAddressKeepsOnlyItsFirstLine) {
  WhenModal([](QWidget* dialog) { Control<QPushButton>(dialog, "ok")->click(); });
  PromptNewPage(document, nullptr, "http://example.org/a\r\nX-Injected: yes", "Pasted");
  ASSERT_EQ(document.pages().size(), 1u);
  EXPECT_EQ(document.pages().back()->url, "http://example.org/a");
}

TEST_F(AddNewPage, CancelAddsNothingAndLeavesTheListUnchanged) {
  for (bool close_box : {false, true}) {
    WhenModal([close_box](QWidget* dialog) {
      QTest::keyClicks(Control<QLineEdit>(dialog, "url"), "example.org");
      if (close_box)
        dialog->close();
      else
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    PromptNewPage(document, nullptr, "", "");
    EXPECT_TRUE(document.pages().empty());
    EXPECT_FALSE(document.IsModified());
    EXPECT_TRUE(recorder.hints.empty());
  }
}

// A style that puts pictures on the buttons of a button box, as the desktop's does.
class ButtonIconStyle final : public QProxyStyle {
 public:
  ButtonIconStyle() : QProxyStyle(QStringLiteral("fusion")) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
};

// The dialogs' own OK, Cancel and Help look like those of the property sheets and the
// message boxes, which are a button box's.
TEST(DialogButtons, LookLikeTheButtonBoxesOnes) {
  QApplication::setStyle(new ButtonIconStyle);
  {
    const QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                               QDialogButtonBox::Help);
    test::ScriptedPrompt prompt;
    AddPageDialog add(nullptr, "", "", prompt);
    AboutDialog about(nullptr, "");
    const struct {
      QWidget* dialog;
      const char* id;
      QDialogButtonBox::StandardButton which;
    } cases[] = {{&add, "ok", QDialogButtonBox::Ok},
                 {&add, "cancel", QDialogButtonBox::Cancel},
                 {&add, "help", QDialogButtonBox::Help},
                 {&about, "ok", QDialogButtonBox::Ok}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.id);
      const QIcon icon = Control<QPushButton>(c.dialog, c.id)->icon();
      ASSERT_FALSE(icon.isNull());
      EXPECT_EQ(icon.pixmap(16).toImage(), box.button(c.which)->icon().pixmap(16).toImage());
    }
  }
  QApplication::setStyle(QStringLiteral("fusion"));
}

}  // namespace
}  // namespace pw
