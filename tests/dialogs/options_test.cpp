/*
 * Drives the Options sheet with simulated clicks and keys and checks what reaches the settings,
 * the document and the history store. A sheet test first hands its steps to WhenModal and then
 * calls ShowOptions, which returns only when those steps have closed the sheet, so the checks
 * after it see the final state. The Browse tests nest the same pattern for the file dialog, and
 * the History tests mostly go through a helper that wraps it. The last two tests need no sheet:
 * they check how limits are read from the settings and how a size is put into words.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "dialogs/dialogs.h"
#include "dialogs/dialogs_fixture.h"
#include "dialogs/history_access.h"
#include "dialogs/option_history_page.h"
#include "document/history_settings.h"
#include "history/version_store.h"
#include "support/test_util.h"

namespace pw {
namespace {

using test::Control;
using test::WhenModal;

class Options : public test::DocumentTest {
 protected:
  // Writes the pair both to the settings and to the document's own values, since the tests look at
  // both. A test that needs the two to differ changes one of them afterwards.
  void SetStored(const std::string& path, int launch_url) {
    settings.SetString("Settings", "WebBrowser", path);
    settings.SetInt("Settings", "LaunchURL", launch_url);
    document.browser_settings().set_browser_path(path);
    document.browser_settings().set_launch_url(launch_url != 0);
  }
  std::string StoredPath() { return settings.GetString("Settings", "WebBrowser", "none"); }
  // The fallback -1 cannot be taken for a stored 0 or 1.
  int StoredLaunchUrl() { return settings.GetInt("Settings", "LaunchURL", -1); }
};

// Clicks a radio button on its circle, as a person does.
void ClickRadio(QWidget* sheet, const char* id) {
  // The click lands 6 pixels from the left edge at half height. The middle of the widget, which is
  // the default, can miss: Qt takes clicks only on the circle and its label, and a stretched
  // button is wider than those.
  auto* radio = Control<QRadioButton>(sheet, id);
  QTest::mouseClick(radio, Qt::LeftButton, {}, QPoint(6, radio->height() / 2));
}

TEST_F(Options, TheModeEnablesThePathAndBrowseAtOnce) {
  SetStored("", 1);
  WhenModal([](QWidget* sheet) {
    EXPECT_EQ(sheet->windowTitle(), "Options");
    auto* tabs = sheet->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(0), "Browser");
    EXPECT_EQ(tabs->tabText(1), "History");
    EXPECT_EQ(tabs->tabText(2), "Connections");
    EXPECT_EQ(Control<QRadioButton>(sheet, "launchUrl")->text(),
              "Launch URL (the desktop's default browser)");
    EXPECT_EQ(Control<QRadioButton>(sheet, "launchProgram")->text(), "Launch Program ");
    EXPECT_EQ(Control<QLabel>(sheet, "explanation")->text(),
              "When you open a page from within Pagewarden, it needs to launch your World Wide "
              "Web browser.  This page is where you tell Pagewarden how to do this.");
    EXPECT_TRUE(Control<QRadioButton>(sheet, "launchUrl")->isChecked());
    EXPECT_EQ(sheet->focusWidget(), Control<QRadioButton>(sheet, "launchUrl"));
    // Path and Browse follow the mode both ways, before OK is pressed: off under Launch URL, on
    // after the click on Launch Program, and the path off again after the click back.
    EXPECT_FALSE(Control<QLineEdit>(sheet, "path")->isEnabled());
    EXPECT_FALSE(Control<QPushButton>(sheet, "browse")->isEnabled());
    ClickRadio(sheet, "launchProgram");
    EXPECT_FALSE(Control<QRadioButton>(sheet, "launchUrl")->isChecked());
    EXPECT_TRUE(Control<QLineEdit>(sheet, "path")->isEnabled());
    EXPECT_TRUE(Control<QPushButton>(sheet, "browse")->isEnabled());
    ClickRadio(sheet, "launchUrl");
    EXPECT_FALSE(Control<QLineEdit>(sheet, "path")->isEnabled());
    Control<QPushButton>(sheet, "cancel")->click();
  });
  ShowOptions(document, nullptr);
}

TEST_F(Options, OkStoresTheValuesAndCancelLeavesThem) {
  const struct {
    const char* name;
    const char* button;
    bool choose_program;
    const char* typed;
    const char* path;
    int launch_url;
  } cases[] = {
      {"OK without a change writes both values", "ok", false, nullptr, "/usr/bin/old", 1},
      {"Launch Program with a typed path", "ok", true, "/opt/browser/run", "/opt/browser/run", 0},
      {"Launch Program with an empty path", "ok", true, "", "", 0},
      {"Cancel after changing the mode", "cancel", true, "/opt/browser/run", "/usr/bin/old", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetStored("/usr/bin/old", 1);
    // Only the settings get this marker; the document still holds /usr/bin/old. OK without a
    // change must put /usr/bin/old over it and Cancel must leave it, which tells a value written
    // again from one not written at all.
    settings.SetString("Settings", "WebBrowser", "written?");
    document.SetModifiedFlag(false);
    WhenModal([&c](QWidget* sheet) {
      if (c.choose_program) {
        ClickRadio(sheet, "launchProgram");
        auto* path = Control<QLineEdit>(sheet, "path");
        path->clear();
        // An empty string sends no keys, so that case confirms the field as clear() left it.
        QTest::keyClicks(path, c.typed);
      }
      Control<QPushButton>(sheet, c.button)->click();
    });
    ShowOptions(document, nullptr);
    const bool ok = std::string(c.button) == "ok";
    // OK marks the document as modified even when no value changed, as the first case shows.
    EXPECT_EQ(document.IsModified(), ok);
    EXPECT_EQ(StoredPath(), ok ? c.path : "written?");
    EXPECT_EQ(StoredLaunchUrl(), c.launch_url);
    EXPECT_EQ(document.browser_settings().browser_path(), c.path);
    EXPECT_EQ(document.browser_settings().launch_url(), c.launch_url != 0);
  }
}

TEST_F(Options, ConnectionsPageKeepsTheLimitsWithinTheirRanges) {
  const struct {
    const char* name;
    const char* button;
    const char* per_site;  // typed over the box's value; null leaves it
    const char* in_all;
    const char* stored_per_site;  // "unset": not written
    const char* stored_in_all;
  } cases[] = {
      {"OK without a change writes the defaults", "ok", nullptr, nullptr, "2", "16"},
      {"typed values", "ok", "5", "40", "5", "40"},
      {"the highest values", "ok", "8", "64", "8", "64"},
      // A digit that would go past the range is refused; the box keeps what it had.
      {"values past the ranges are not taken", "ok", "9", "65", "2", "6"},
      {"Cancel writes nothing", "cancel", "5", "40", "unset", "unset"},
  };
  // Both keys are set back in each round, because OK in the round before has left numbers in them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Not numbers: read as the defaults.
    settings.SetString("Connections", "PerSite", "unset");
    settings.SetString("Connections", "InAll", "unset");
    WhenModal([&c](QWidget* sheet) {
      auto* tabs = sheet->findChild<QTabWidget*>();
      tabs->setCurrentIndex(2);
      auto* per_site = Control<QSpinBox>(sheet, "perSite");
      auto* in_all = Control<QSpinBox>(sheet, "inAll");
      EXPECT_EQ(per_site->value(), 2);
      EXPECT_EQ(in_all->value(), 16);
      // With the old text selected, the first key replaces it. For "65", the 6 takes the place of
      // 16 and the 5 is refused because 65 is over 64, so 6 is stored. For "9" the only key is
      // refused and the 2 stays.
      for (const auto& [box, typed] : {std::pair{per_site, c.per_site}, {in_all, c.in_all}}) {
        if (typed == nullptr) continue;
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, typed);
        // Tab leaves the box, which ends the edit before a button is clicked.
        QTest::keyClick(box, Qt::Key_Tab);
      }
      Control<QPushButton>(sheet, c.button)->click();
    });
    EXPECT_EQ(ShowOptions(document, nullptr), std::string(c.button) == "ok");
    EXPECT_EQ(settings.GetString("Connections", "PerSite", ""), c.stored_per_site);
    EXPECT_EQ(settings.GetString("Connections", "InAll", ""), c.stored_in_all);
  }
  // The sheet opens with what the settings hold.
  settings.SetInt("Connections", "PerSite", 7);
  settings.SetInt("Connections", "InAll", 33);
  // 7 and 33 both differ from the defaults 2 and 16, so a sheet that did not read the settings
  // would fail here.
  WhenModal([](QWidget* sheet) {
    EXPECT_EQ(Control<QSpinBox>(sheet, "perSite")->value(), 7);
    EXPECT_EQ(Control<QSpinBox>(sheet, "inAll")->value(), 33);
    Control<QPushButton>(sheet, "cancel")->click();
  });
  EXPECT_FALSE(ShowOptions(document, nullptr));
}

// Answers the Browse dialog: the file `choose` in `folder`, or Cancel when it is empty.
void AnswerBrowse(QWidget* sheet, const QString& folder, const QString& choose) {
  // Set up before the click below, because that click returns only when the file dialog has
  // closed. The strings are captured by value, so the callback does not depend on the caller's
  // arguments.
  WhenModal([folder, choose](QWidget* dialog) {
    auto* files = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(files, nullptr);
    // The dialog starts in /usr/bin although the path field holds /typed/path at this point.
    EXPECT_EQ(files->directory().absolutePath(), "/usr/bin");
    EXPECT_EQ(files->nameFilters(), QStringList{"Executables (*)"});
    if (choose.isEmpty()) {
      files->reject();
      return;
    }
    // Typed into the file name box and confirmed, as a person does.
    auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(folder + QLatin1Char('/') + choose);
    QTest::keyClick(name, Qt::Key_Return);
  });
  QTest::mouseClick(Control<QPushButton>(sheet, "browse"), Qt::LeftButton);
}

TEST_F(Options, BrowseFillsTheFullPathAndKeepsTheCurrentFolder) {
  test::TempDir folder;
  test::WriteFileBytes(folder.File("browser"), std::vector<std::uint8_t>{'#', '!'});
  std::filesystem::permissions(folder.File("browser"), std::filesystem::perms::owner_all);
  // The current folder belongs to the whole process; choosing a file somewhere else must not move
  // it.
  const std::filesystem::path before = std::filesystem::current_path();
  SetStored("/usr/bin/old", 0);
  WhenModal([&](QWidget* sheet) {
    auto* path = Control<QLineEdit>(sheet, "path");
    path->clear();
    QTest::keyClicks(path, "/typed/path");
    AnswerBrowse(sheet, {}, {});  // cancelled: the typed path stays
    EXPECT_EQ(path->text(), "/typed/path");
    AnswerBrowse(sheet, QString::fromStdString(folder.path()), QStringLiteral("browser"));
    EXPECT_EQ(path->text().toStdString(), folder.File("browser"));
    EXPECT_TRUE(Control<QRadioButton>(sheet, "launchProgram")->isChecked());
    Control<QPushButton>(sheet, "ok")->click();
  });
  ShowOptions(document, nullptr);
  EXPECT_EQ(StoredPath(), folder.File("browser"));
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(Options, BrowseListsOnlyFilesThatMayRun) {
  test::TempDir folder;
  for (const char* name : {"run-me", "read-me"}) {
    test::WriteFileBytes(folder.File(name), std::vector<std::uint8_t>{'x'});
  }
  // Only run-me gets the right to run. The folder is expected in the listing as well, so that one
  // can still go down into it, while read-me must be missing.
  std::filesystem::permissions(folder.File("run-me"), std::filesystem::perms::owner_all);
  std::filesystem::create_directory(folder.File("sub"));
  SetStored("", 0);
  WhenModal([&](QWidget* sheet) {
    // This inner answer handles the file dialog. The outer one waits in the Browse click meanwhile
    // and goes on to Cancel once the dialog has closed.
    WhenModal([&](QWidget* dialog) {
      auto* files = qobject_cast<QFileDialog*>(dialog);
      ASSERT_NE(files, nullptr);
      // Rows are read through the proxy because that is what the dialog shows; the model under it
      // serves only to find the folder's index.
      auto* proxy = files->proxyModel();
      ASSERT_NE(proxy, nullptr);
      auto* model = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
      ASSERT_NE(model, nullptr);
      files->setDirectory(QString::fromStdString(folder.path()));
      // The folder is read in the background: wait until its listing settles.
      const QStringList expected{"run-me", "sub"};
      QStringList shown;
      // Ends as soon as the listing matches. If it never does, `shown` keeps the last listing for
      // the failure message.
      for (QDeadlineTimer deadline(10000); shown != expected && !deadline.hasExpired();) {
        // The model's results arrive as events, and this callback holds up the dialog's own loop,
        // so they have to be processed here.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // Looked up afresh each time round, as an index should not be kept while the model is
        // still changing.
        const QModelIndex root =
            proxy->mapFromSource(model->index(QString::fromStdString(folder.path())));
        shown.clear();
        for (int row = 0; row < proxy->rowCount(root); ++row) {
          shown << proxy->index(row, 0, root).data().toString();
        }
        shown.sort();
      }
      EXPECT_EQ(shown, expected);
      files->reject();
    });
    QTest::mouseClick(Control<QPushButton>(sheet, "browse"), Qt::LeftButton);
    Control<QPushButton>(sheet, "cancel")->click();
  });
  ShowOptions(document, nullptr);
}

// The History tab: the space used, the two limits from and to the settings file and the
// store, and Forget All History only after a Yes.
class HistoryOptions : public Options {
 protected:
  HistoryOptions() {
    store_ = history::VersionStore::Open(dir_.File("history.sqlite")).store;
    // EXPECT rather than ASSERT, since a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_NE(store_, nullptr);
  }
  void KeepVersions(int count) {
    for (int i = 0; i < count; ++i) {
      // No two versions are alike: a count of 2 gives bodies of 3000 times 'a' and 3000 times 'b',
      // with 1000 and 1001 in the first field.
      const history::Version version{1000 + i, "HTTP/1.1 200 OK", "text/plain",
                                     std::string(3000, static_cast<char>('a' + i))};
      ASSERT_TRUE(store_->Add("http://h/", version, {}));
    }
  }
  // Opens the sheet on its History tab and runs `answer` there.
  void OnHistoryTab(const std::function<void(QWidget* sheet)>& answer) {
    // Capturing `answer` by reference works because the callback runs inside ShowOptions, before
    // this method returns.
    WhenModal([&](QWidget* sheet) {
      sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
      answer(sheet);
    });
    ShowOptions(document, nullptr, store_.get());
  }

  // Declared before the store, so that the store is destroyed first, while the object for its
  // folder still exists.
  test::TempDir dir_;
  std::unique_ptr<history::VersionStore> store_;
};

TEST_F(HistoryOptions, TheLimitsComeFromTheSettingsAndGoToThemAndTheStore) {
  KeepVersions(5);
  settings.SetInt("Settings", "HistoryVersions", 7);
  OnHistoryTab([&](QWidget* sheet) {
    EXPECT_EQ(Control<QLabel>(sheet, "spaceUsed")->text(),
              OptionHistoryPage::SizeText(store_->SpaceUsed()));
    auto* versions = Control<QSpinBox>(sheet, "versionsPerPage");
    auto* megabytes = Control<QSpinBox>(sheet, "megabytes");
    EXPECT_EQ(versions->value(), 7);
    EXPECT_EQ(megabytes->value(), 500);  // the default
    // Selecting everything first makes the typed digit replace the 7; otherwise it would be added
    // to it.
    versions->selectAll();
    QTest::keyClicks(versions, "3");
    megabytes->selectAll();
    QTest::keyClicks(megabytes, "64");
    Control<QPushButton>(sheet, "ok")->click();
  });
  EXPECT_EQ(settings.GetInt("Settings", "HistoryVersions", 0), 3);
  EXPECT_EQ(settings.GetInt("Settings", "HistoryMegabytes", 0), 64);
  EXPECT_EQ(store_->CurrentLimits().versions_per_page, 3);
  // The settings hold megabytes and the store holds bytes: 64 << 20 is 67,108,864.
  EXPECT_EQ(store_->CurrentLimits().total_bytes, 64LL << 20);
  EXPECT_EQ(store_->Versions("http://h/").size(), 3u);  // the lower limit applies at once

  // Cancel keeps what was there.
  OnHistoryTab([&](QWidget* sheet) {
    auto* versions = Control<QSpinBox>(sheet, "versionsPerPage");
    versions->selectAll();
    QTest::keyClicks(versions, "2");
    Control<QPushButton>(sheet, "cancel")->click();
  });
  EXPECT_EQ(settings.GetInt("Settings", "HistoryVersions", 0), 3);
  EXPECT_EQ(store_->Versions("http://h/").size(), 3u);
}

TEST_F(HistoryOptions, ForgetAllHistoryAsksFirst) {
  KeepVersions(2);
  // No comes first, as it must leave both versions for the Yes round to remove. The other way
  // round, the No round would find the store already empty.
  for (const auto answer : {platform::Prompt::Answer::kNo, platform::Prompt::Answer::kYes}) {
    SCOPED_TRACE(answer == platform::Prompt::Answer::kYes ? "yes" : "no");
    // The prompt is shared by both rounds, so the texts of the first are cleared to let each round
    // count exactly one question.
    prompt.shown.clear();
    prompt.script.push_back([answer] { return answer; });
    OnHistoryTab([&](QWidget* sheet) {
      Control<QPushButton>(sheet, "forgetAll")->click();
      // The store is asked again after the answer, so the label has to be up to date while the
      // sheet is still open.
      EXPECT_EQ(Control<QLabel>(sheet, "spaceUsed")->text(),
                OptionHistoryPage::SizeText(store_->SpaceUsed()));
      Control<QPushButton>(sheet, "cancel")->click();  // forgotten all the same
    });
    ASSERT_EQ(prompt.shown.size(), 1u);
    EXPECT_THAT(prompt.shown[0].text, ::testing::StartsWith("Forget every kept version"));
    EXPECT_EQ(prompt.shown[0].buttons, platform::Prompt::Buttons::kYesNo);
    EXPECT_EQ(store_->Versions("http://h/").size(),
              answer == platform::Prompt::Answer::kYes ? 0u : 2u);
  }
}

TEST_F(HistoryOptions, WithoutAStoreTheLimitsCanStillBeSet) {
  WhenModal([&](QWidget* sheet) {
    sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
    // With neither a store nor a HistoryAccess there is nothing to wait for, so the final text
    // shows at once. The limits still go to the settings.
    EXPECT_EQ(Control<QLabel>(sheet, "spaceUsed")->text(),
              "not known: the history could not be opened");
    EXPECT_FALSE(Control<QPushButton>(sheet, "forgetAll")->isEnabled());
    auto* versions = Control<QSpinBox>(sheet, "versionsPerPage");
    versions->selectAll();
    QTest::keyClicks(versions, "40");
    Control<QPushButton>(sheet, "ok")->click();
  });
  ShowOptions(document, nullptr, nullptr);
  EXPECT_EQ(settings.GetInt("Settings", "HistoryVersions", 0), 40);
}

// The sheet opened while the program still opens the history: the space used says so and
// nothing can be forgotten yet; once the opening is over the page shows what it found, and
// limits typed meanwhile reach the store that came.
TEST_F(HistoryOptions, WhileTheHistoryIsOpenedThePageWaitsForIt) {
  KeepVersions(5);
  for (const bool arrives : {true, false}) {
    SCOPED_TRACE(arrives ? "opened" : "could not be opened");
    // ShowOptions is not handed this object. That it exists while the sheet opens is what makes
    // the page wait; the test above has none and gets the final text at once. Each round makes a
    // new one that is not opened yet.
    HistoryAccess access;
    WhenModal([&](QWidget* sheet) {
      sheet->findChild<QTabWidget*>()->setCurrentIndex(1);
      auto* space = Control<QLabel>(sheet, "spaceUsed");
      auto* forget = Control<QPushButton>(sheet, "forgetAll");
      EXPECT_EQ(space->text(), "not known yet: the history is being opened...");
      EXPECT_FALSE(forget->isEnabled());
      auto* versions = Control<QSpinBox>(sheet, "versionsPerPage");
      versions->selectAll();
      QTest::keyClicks(versions, "2");
      // Ends the opening while the sheet is up. The label and the button are checked right after
      // the call, with no events processed between, so the page must update within it.
      access.SetOpened(arrives ? store_.get() : nullptr);
      EXPECT_EQ(space->text(), arrives ? OptionHistoryPage::SizeText(store_->SpaceUsed())
                                       : QString("not known: the history could not be opened"));
      EXPECT_EQ(forget->isEnabled(), arrives);
      EXPECT_EQ(versions->value(), 2);  // what was typed stays
      Control<QPushButton>(sheet, "ok")->click();
    });
    ShowOptions(document, nullptr, nullptr);
    EXPECT_EQ(settings.GetInt("Settings", "HistoryVersions", 0), 2);
  }
  // The store that came took the limit at once.
  EXPECT_EQ(store_->CurrentLimits().versions_per_page, 2);
  // Two of the five versions are left, although the limit was typed before the page had a store to
  // give it to.
  EXPECT_EQ(store_->Versions("http://h/").size(), 2u);
}

TEST(HistoryLimits, OutOfRangeValuesAreBroughtIntoRange) {
  // The cases hold versions within 2 to 1000 and megabytes within 1 to 100000: -5 versions read as
  // 2, and 5000 as 1000. The shift to bytes needs 64 bits, since 100000 << 20 is 104,857,600,000.
  const struct {
    int versions;
    int megabytes;
    int read_versions;
    std::int64_t read_bytes;
  } cases[] = {{20, 500, 20, 500LL << 20},
               {0, 0, 2, 1LL << 20},
               {-5, -1, 2, 1LL << 20},
               {5000, 2000000, 1000, 100000LL << 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.versions);
    platform::MemorySettings settings;
    settings.SetInt("Settings", "HistoryVersions", c.versions);
    settings.SetInt("Settings", "HistoryMegabytes", c.megabytes);
    const history::Limits limits = ReadHistoryLimits(settings);
    EXPECT_EQ(limits.versions_per_page, c.read_versions);
    EXPECT_EQ(limits.total_bytes, c.read_bytes);
  }
  // Settings without these keys must give the same limits as a default-constructed Limits, so the
  // two sets of defaults cannot drift apart.
  platform::MemorySettings empty;
  EXPECT_EQ(ReadHistoryLimits(empty).versions_per_page, history::Limits().versions_per_page);
  EXPECT_EQ(ReadHistoryLimits(empty).total_bytes, history::Limits().total_bytes);
}

TEST(HistorySizes, SpaceUsedReadsInTheLargestUnit) {
  // 1023 stays in bytes and 1024 becomes 1.0 KB. 1536000 / 1048576 is about 1.46, which one
  // decimal shows as 1.5 MB; gigabytes get two decimals.
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},      {1023, "1023 bytes"},        {1024, "1.0 KB"},
               {1536000, "1.5 MB"}, {(500LL << 20), "500.0 MB"}, {(3LL << 30), "3.00 GB"}};
  for (const auto& c : cases) {
    EXPECT_EQ(OptionHistoryPage::SizeText(c.bytes).toStdString(), c.text);
  }
}

}  // namespace
}  // namespace pw
