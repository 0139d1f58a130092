// Clipboard and drops of the list on Qt's offscreen platform, with a real document, the
// real Add New Page dialog and the application's clipboard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QWidget>

#include "dialogs/dialogs.h"
#include "document/page_list.h"
#include "exchange/drop_samples.h"
#include "exchange/page_exchange.h"
#include "history/version_store.h"
#include "model/page_record.h"
#include "platform/prompt.h"
#include "platform/settings.h"
#include "platform/ui_thread.h"
#include "scan/scan_queue.h"
#include "support/scripted_prompt.h"
#include "support/test_util.h"
#include "view/actions.h"
#include "view/clipboard.h"
#include "view/drop_handler.h"
#include "view/exchange_commands.h"
#include "view/page_list_view.h"

namespace pw {
namespace {

using ::testing::ElementsAre;

// What a page holds, as far as the clipboard carries it.
struct Stored {
  std::string url, description, header, signature;
  std::int32_t first_scanned, last_scanned, last_updated, last_accessed, changed, frequency,
      keep_local_copy;
  // The comparison covers each member of the struct, so a field added here is compared at once,
  // but it must also be added to StoredFields at the same position.
  bool operator==(const Stored&) const = default;
};

// Copies the fields out under the page's lock, and the copy is complete before the lock is
// released, so it shows the page at one moment. The list fills Stored by position: two of the
// numbers swapped here would still compile.
Stored StoredFields(PageRecord& page) {
  PageLock lock(page.mutex());
  return {page.url,           page.description,  page.header,         page.signature,
          page.first_scanned, page.last_scanned, page.last_updated,   page.last_accessed,
          page.changed,       page.frequency,    page.keep_local_copy};
}

// GoogleTest finds this by its name and argument type when a comparison fails. Only the URL and
// description are printed, so two records that differ in a time or flag look alike in the message.
void PrintTo(const Stored& page, std::ostream* out) {
  *out << page.url << " '" << page.description << "'";
}

QByteArray Bytes(const std::vector<std::uint8_t>& bytes) {
  // The length is passed along, so zero bytes inside a page block are kept instead of ending the
  // array early.
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// Answers the next modal dialog once it shows, as a person would; `answer` must close it.
// Fails the test when none shows before the deadline.
void AnswerWhenShown(std::function<void(QWidget* dialog)> answer,
                     std::chrono::steady_clock::time_point deadline) {
  if (QWidget* dialog = QApplication::activeModalWidget();
      dialog != nullptr && dialog->isVisible()) {
    answer(dialog);
  } else if (std::chrono::steady_clock::now() > deadline) {
    ADD_FAILURE() << "no dialog showed";
  } else {
    // Tries again in 10 ms. The lambda is mutable so that the callable can be moved onward to each
    // new try instead of being copied.
    QTimer::singleShot(10, [answer = std::move(answer), deadline]() mutable {
      AnswerWhenShown(std::move(answer), deadline);
    });
  }
}

// Call this before the code that opens the dialog, because that code does not return until the
// dialog is closed. The timer only fires once an event loop runs, which is the dialog's own loop
// while it is open. The ten seconds count from this call, not from the dialog's opening.
void WhenModal(std::function<void(QWidget* dialog)> answer) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  QTimer::singleShot(0, [answer = std::move(answer), deadline]() mutable {
    AnswerWhenShown(std::move(answer), deadline);
  });
}

// The Add New Page dialog's two fields as it showed them, then OK.
struct Shown {
  std::string url, description;
};
// `shown` is written later, from a timer, so it must live until the dialog has closed. The widgets
// are looked up by object name, so the three names here must stay the ones the dialog gives its
// children.
void ConfirmAddNewPage(Shown* shown) {
  WhenModal([shown](QWidget* dialog) {
    shown->url = dialog->findChild<QLineEdit*>("url")->text().toStdString();
    shown->description = dialog->findChild<QLineEdit*>("description")->text().toStdString();
    // The click comes last because it ends the dialog; the two texts have to be read while it is
    // still open.
    dialog->findChild<QPushButton*>("ok")->click();
  });
}

// Holds a document with its scan queue, settings and prompt, and no list window. Tests fill the
// document through AddLoadedPage, which leaves it unmodified, then act on it and look at the
// pages, the modified flag and the queue.
class ExchangeTest : public ::testing::Test {
 protected:
  ExchangeTest() {
    queue_.HoldScansForTesting(true);  // new pages stay queued; nothing reaches the network
  }
  ~ExchangeTest() override {
    // The queue is emptied while scans are still held. With the two calls swapped, pages a test
    // left queued could start to scan when the hold ends.
    queue_.StopAllScans();
    queue_.HoldScansForTesting(false);
  }

  // Adds a page that looks as if it had been scanned before. The four times all differ, so a copy
  // that mixed up two of them would fail the comparison in StoredFields. The returned reference is
  // to the page the document now owns, and is good only while the page stays in the list.
  PageRecord& AddLoadedPage(const std::string& url, const std::string& description) {
    auto page = std::make_unique<PageRecord>();
    page->url = url;
    page->description = description;
    page->header = "HTTP/1.0 200 OK\r\n";
    page->signature = "CRC = 0x12345678";
    page->first_scanned = 1700000000;
    page->last_scanned = 1700003600;
    page->last_updated = 1700001000;
    page->last_accessed = 1700002000;
    page->changed = 1;
    page->frequency = kWeekly;
    page->keep_local_copy = 1;
    // Taken before the move: afterwards `page` is null, while the record itself stays at the same
    // address.
    PageRecord& added = *page;
    document_.AddPageRecord(std::move(page));
    // Adding a page counts as a change, so the flag is cleared here and a test sees only the
    // changes of its own steps.
    document_.SetModifiedFlag(false);
    return added;
  }
  std::vector<std::string> Urls() const {
    std::vector<std::string> urls;
    for (const auto& page : document_.pages()) urls.push_back(page->url);
    return urls;
  }
  // Pastes as the program would, with a callback that opens the real dialog for a URL found in
  // text. That dialog blocks, so a test that expects it must call ConfirmAddNewPage first. No
  // version store is passed, so watch rules play no part.
  PasteResult Paste(const QMimeData* data) {
    return PasteFrom(document_, data, [this](const std::string& url) {
      PromptNewPage(document_, &owner_, url, "");
    });
  }

  // The order of these members matters: the queue takes the address of ui_, and the document takes
  // the settings, the prompt and the queue. Members are destroyed in reverse, so the document goes
  // before everything it was given.
  platform::QueuedUiThread ui_;
  ScanQueue queue_{&ui_};
  platform::MemorySettings settings_;
  test::ScriptedPrompt prompt_;
  PageList document_{settings_, prompt_, queue_};
  QWidget owner_;
};

TEST_F(ExchangeTest, PageDataOffersThePageBlockFirstAndTheUrlSecond) {
  PageRecord& page = AddLoadedPage("https://example.org/news?id=1", "News");
  std::vector<std::uint8_t> block;
  {
    PageLock lock(page.mutex());
    // Both the block and the clipboard data are made with the page's lock held. CopyPage, in the
    // tests below, is called without it.
    block = StorePageBlock(page);
    const std::unique_ptr<QMimeData> data = MakePageMimeData(page);
    // ElementsAre checks the order too: the page block has to come before the plain text.
    EXPECT_THAT(data->formats(), ElementsAre("Vigilon.URL", "text/plain"));
    EXPECT_EQ(data->data("Vigilon.URL"), Bytes(block));
    EXPECT_EQ(data->text(), "https://example.org/news?id=1");
  }
}

TEST_F(ExchangeTest, CopyThenPasteAddsASecondPageWithEveryField) {
  PageRecord& page = AddLoadedPage("http://example.org/", "Example");
  ASSERT_TRUE(CopyPage(page));
  EXPECT_FALSE(document_.IsModified());
  EXPECT_EQ(QApplication::clipboard()->text(), "http://example.org/");

  EXPECT_EQ(Paste(QApplication::clipboard()->mimeData()), PasteResult::kPageAdded);
  ASSERT_EQ(document_.pages().size(), 2u);
  PageRecord& pasted = *document_.pages().back();
  // StoredFields locks each page only for its own call, so the two locks are never held together.
  EXPECT_EQ(StoredFields(pasted), StoredFields(page));
  EXPECT_FALSE(queue_.IsQueued(&pasted));  // the copy keeps its history; no scan
  EXPECT_TRUE(document_.IsModified());
}

// A page's watch rules go along with it to another list of this user or another's, beside
// a record whose bytes stay those of a page without rules.
TEST_F(ExchangeTest, ACopiedPageTakesItsWatchRulesToThePaste) {
  // Declared before the two stores so that it is destroyed after them, when their database files
  // are no longer in use.
  test::TempDir dir;
  history::OpenResult from = history::VersionStore::Open(dir.File("from.sqlite"));
  history::OpenResult to = history::VersionStore::Open(dir.File("to.sqlite"));
  ASSERT_NE(from.store, nullptr);
  ASSERT_NE(to.store, nullptr);
  PageRecord& page = AddLoadedPage("http://example.org/", "Example");
  const std::string rules = "pagewarden-rules 1\nselector=css:#news\n";
  ASSERT_TRUE(from.store->SetRules(page.url, rules));
  std::vector<std::uint8_t> block;
  {
    PageLock lock(page.mutex());
    block = StorePageBlock(page);
  }
  ASSERT_TRUE(CopyPage(page, from.store.get()));
  const QMimeData* data = QApplication::clipboard()->mimeData();
  EXPECT_EQ(data->data("Vigilon.URL"), Bytes(block));
  // The rules travel in a format of their own: the page's URL, a line feed, then the rules text
  // unchanged. The URL line is what lets the paste tell whose rules they are.
  EXPECT_EQ(data->data(kRulesFormat).toStdString(), "http://example.org/\n" + rules);

  // The callback does nothing because a page block is added without asking; only a URL from text
  // would need the dialog.
  EXPECT_EQ(PasteFrom(
                document_, data, [](const std::string&) {}, to.store.get()),
            PasteResult::kPageAdded);
  EXPECT_EQ(to.store->Rules("http://example.org/"), rules);

  // Rules that name another URL stay out of the list's history, and a page without rules
  // offers none.
  QMimeData other;
  other.setData("Vigilon.URL", Bytes(block));
  other.setData(kRulesFormat, QByteArray("http://elsewhere.example/\n") + rules.c_str());
  // Storing empty text removes the rules the first paste brought, which is why nullopt is expected
  // below. Without this step the old rules would still be there and the check would say nothing
  // about the second paste.
  ASSERT_TRUE(to.store->SetRules("http://example.org/", ""));
  EXPECT_EQ(PasteFrom(
                document_, &other, [](const std::string&) {}, to.store.get()),
            PasteResult::kPageAdded);
  EXPECT_EQ(to.store->Rules("http://example.org/"), std::nullopt);
  EXPECT_EQ(to.store->Rules("http://elsewhere.example/"), std::nullopt);
  PageRecord& plain = AddLoadedPage("http://plain.example/", "Plain");
  ASSERT_TRUE(CopyPage(plain, from.store.get()));
  // The clipboard held rules from the earlier copy, so this also shows that a new copy replaces
  // all formats and not just the page block.
  EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat(kRulesFormat));
}

TEST_F(ExchangeTest, CutThenPasteMovesThePageToTheEnd) {
  AddLoadedPage("http://a/", "A");
  PageRecord& b = AddLoadedPage("http://b/", "B");
  AddLoadedPage("http://c/", "C");
  // Copied out before the cut, since `b` must not be used once its page has left the list.
  const Stored cut = StoredFields(b);
  ASSERT_TRUE(CutPage(document_, &b));
  EXPECT_THAT(Urls(), ElementsAre("http://a/", "http://c/"));
  EXPECT_EQ(Paste(QApplication::clipboard()->mimeData()), PasteResult::kPageAdded);
  EXPECT_THAT(Urls(), ElementsAre("http://a/", "http://c/", "http://b/"));
  EXPECT_EQ(StoredFields(*document_.pages().back()), cut);
}

TEST_F(ExchangeTest, PastedTextOffersItsFirstLineInTheDialog) {
  const struct {
    std::string text;
    const char* url;  // null: refused, no dialog
  } cases[] = {
      {"HTTP://EXAMPLE.ORG/A\r\nsecond line", "HTTP://EXAMPLE.ORG/A"},
      {"http://lf.example/\nGET /x HTTP/1.0", "http://lf.example/"},
      {"http://cr.example/\rHost: other", "http://cr.example/"},
      {"https://secure.example/", "https://secure.example/"},
      {"  \thttp://leading.blanks.example/ \r\n", "http://leading.blanks.example/"},
      {"www.example.com/page", "http://www.example.com/page"},
      {"example.org:8080/page", "http://example.org:8080/page"},
      {"ftp://files.example/", nullptr},
      {"two words", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Cleared in each round, so that the flag found set after the paste was set by that paste and
    // not by an earlier case.
    document_.SetModifiedFlag(false);
    const std::size_t before = document_.pages().size();
    QMimeData data;
    data.setText(QString::fromStdString(c.text));
    Shown shown;
    if (c.url != nullptr) ConfirmAddNewPage(&shown);
    EXPECT_EQ(Paste(&data), c.url != nullptr             ? PasteResult::kUrlOffered
                            : c.text.starts_with("ftp:") ? PasteResult::kOtherScheme
                                                         : PasteResult::kNothing);
    EXPECT_TRUE(document_.IsModified());  // also when nothing was added
    if (c.url == nullptr) {
      EXPECT_EQ(document_.pages().size(), before);
      continue;
    }
    EXPECT_EQ(shown.url, c.url);
    EXPECT_EQ(shown.description, "");
    // Stops the test here if nothing was added, because back() on the next line would otherwise
    // give an older page, or none.
    ASSERT_EQ(document_.pages().size(), before + 1);
    EXPECT_EQ(document_.pages().back()->url, c.url);
  }
}

TEST_F(ExchangeTest, DamagedPageDataAddsNothing) {
  PageRecord& page = AddLoadedPage("http://example.org/", "Example");
  std::vector<std::uint8_t> block;
  {
    PageLock lock(page.mutex());
    block = StorePageBlock(page);
  }
  QByteArray longer = Bytes(block);
  longer.append('\0');
  QByteArray other_scheme = Bytes(block);
  other_scheme.replace(1, 4, "ftps");  // "ftps://...": the URL follows its length byte
  // In order: no bytes, the length byte alone, half the block, one byte short, one byte too long,
  // and the wrong scheme.
  const QByteArray blocks[] = {QByteArray(),
                               Bytes(block).left(1),
                               Bytes(block).left(block.size() / 2),
                               Bytes(block).chopped(1),
                               longer,
                               other_scheme};
  for (const QByteArray& damaged : blocks) {
    SCOPED_TRACE(damaged.size());
    QMimeData data;
    data.setData("Vigilon.URL", damaged);
    data.setText("http://text.beside/");  // not taken instead of the damaged page
    EXPECT_EQ(Paste(&data), PasteResult::kDamaged);
    EXPECT_EQ(document_.pages().size(), 1u);
    // Damaged page data leaves the document unmodified, while the empty data below sets the flag
    // although it adds nothing either.
    EXPECT_FALSE(document_.IsModified());
  }
  QMimeData empty;
  EXPECT_EQ(Paste(&empty), PasteResult::kNothing);
  EXPECT_TRUE(document_.IsModified());
}

// Sends a drag's entry, then its drop, to `target` as the window system would.
struct DragResult {
  bool entered = false;
  // The action the target chose at the entry; the action of the drop itself is not recorded.
  Qt::DropAction action = Qt::IgnoreAction;
};
// Both events are handled before this returns, and the drop is sent only if the entry was
// accepted. With `drop` false no leave event follows, so the target keeps the state it took from
// the entry.
DragResult DragOnto(QWidget& target, const QMimeData& data,
                    Qt::KeyboardModifiers keys = Qt::NoModifier, bool drop = true) {
  DragResult result;
  const QPointF at(10, 10);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                        Qt::NoButton, keys);
  // Proposes a move, as a held Shift key does, so that a target which left the proposed action
  // alone would be seen to answer with a move.
  if (keys & Qt::ShiftModifier) enter.setDropAction(Qt::MoveAction);
  QApplication::sendEvent(&target, &enter);
  result.entered = enter.isAccepted();
  result.action = enter.dropAction();
  if (drop && result.entered) {
    QDropEvent event(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::NoButton,
                     keys);
    QApplication::sendEvent(&target, &event);
  }
  return result;
}

// Adds a drop target on a bare widget to the document of ExchangeTest. A link that needs asking
// about opens the real dialog, as with a paste, and messages go to a scripted prompt.
class DropTest : public ExchangeTest {
 protected:
  DropTest()
      : target_(document_, area_, drop_prompt_,
                [this](const std::string& url, const std::string& description) {
                  PromptNewPage(document_, &owner_, url, description);
                }) {}

  std::vector<std::pair<std::string, std::string>> Pages() const {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& page : document_.pages()) pages.emplace_back(page->url, page->description);
    return pages;
  }

  // Separate from the document's prompt_, so the messages checked in these tests are only those of
  // the drop target.
  test::ScriptedPrompt drop_prompt_;
  QWidget area_;
  // Declared last, so it is destroyed first, while the widget and the prompt it was given still
  // exist.
  PageDropTarget target_;
};

// Closes every dialog that opens while it lives, and counts them.
class DialogCloser {
 public:
  // With an interval of 0 the timer fires on each pass of the event loop, also of the loop a modal
  // dialog runs. An unexpected dialog is thus counted and closed instead of blocking the test.
  DialogCloser() {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        ++closed;
        static_cast<QDialog*>(dialog)->reject();
      }
    });
    timer_.start();
  }
  int closed = 0;

 private:
  QTimer timer_;
};

using Page = std::pair<std::string, std::string>;

TEST_F(DropTest, BrowserLinksWithATitleAreAddedAtOnce) {
  QMimeData data;
  data.setData("text/x-moz-url", Bytes(test::Utf16(u"https://example.org/\nExample Domain")));
  data.setText("https://example.org/");
  const DragResult result = DragOnto(area_, data, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_TRUE(result.entered);
  EXPECT_EQ(result.action, Qt::CopyAction);  // keys held change nothing
  EXPECT_THAT(Pages(), ElementsAre(Page{"https://example.org/", "Example Domain"}));
  // Unlike a pasted page block, which brings its history along, a dropped link is new and is
  // queued for a scan.
  EXPECT_TRUE(queue_.IsQueued(document_.pages().front().get()));
  EXPECT_FALSE(target_.state().accept);
}

TEST_F(DropTest, ALinkWithoutTitleOpensTheDialogAtTheDropNotAtTheEntry) {
  QMimeData data;
  data.setText("HTTP://EXAMPLE.ORG/\r\nsecond");
  EXPECT_TRUE(DragOnto(area_, data, Qt::NoModifier, /*drop=*/false).entered);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(target_.state().accept);

  Shown shown;
  ConfirmAddNewPage(&shown);
  // The drop is sent by hand because the entry was sent above and DragOnto would send a second
  // one. The call returns only after the dialog has closed, so `shown` is filled by then.
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&area_, &drop);
  EXPECT_EQ(shown.url, "HTTP://EXAMPLE.ORG/");
  EXPECT_EQ(shown.description, "");
  EXPECT_THAT(Pages(), ElementsAre(Page{"HTTP://EXAMPLE.ORG/", ""}));
}

TEST_F(DropTest, AListOfUrlsIsAddedAtOnceWithoutTheListsOwn) {
  AddLoadedPage("http://already.example/", "Already");
  QMimeData data;
  data.setData("text/uri-list",
               "http://one.example/\r\nhttp://two.example/b\r\nHTTP://ALREADY.EXAMPLE/\r\n"
               "https://three.example/\r\nhttp://two.example/b\r\nhttp://four.example/\r\n"
               "http://five.example/x/\r\n");
  DialogCloser closer;
  EXPECT_TRUE(DragOnto(area_, data).entered);
  EXPECT_EQ(closer.closed, 0);
  EXPECT_THAT(Pages(), ElementsAre(Page{"http://already.example/", "Already"},
                                   Page{"http://one.example/", "one.example"},
                                   Page{"http://two.example/b", "two.example/b"},
                                   Page{"https://three.example/", "three.example"},
                                   Page{"http://four.example/", "four.example"},
                                   Page{"http://five.example/x/", "five.example/x"}));
  EXPECT_TRUE(document_.IsModified());
  for (const auto& page : document_.pages()) {
    if (page->url != "http://already.example/") {
      EXPECT_TRUE(queue_.IsQueued(page.get())) << page->url;
    }
  }
  // Messages appear only after the drop has ended, through the event loop, so the loop must run
  // before an empty prompt proves anything.
  QCoreApplication::processEvents();
  EXPECT_TRUE(drop_prompt_.shown.empty());

  // The same drop again adds nothing, and says why.
  document_.SetModifiedFlag(false);
  EXPECT_TRUE(DragOnto(area_, data).entered);
  EXPECT_EQ(document_.pages().size(), 6u);
  EXPECT_FALSE(document_.IsModified());
  QCoreApplication::processEvents();
  EXPECT_THAT(drop_prompt_.Texts(), ElementsAre(PageDropTarget::kAllInTheListMessage));
}

TEST_F(DropTest, ShortcutFilesAreAddedWholeOrNotAtAll) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    test::WriteFileBytes(dir.File(name), std::vector<std::uint8_t>(text.begin(), text.end()));
    return QUrl::fromLocalFile(QString::fromStdString(dir.File(name)));
  };
  // The files differ on purpose: extensions in either case, and line ends with and without a
  // carriage return. These two take their description from the file name, so "One.url" gives
  // "One".
  const QUrl one = write("One.url", "[InternetShortcut]\r\nURL=http://one.example/\r\n");
  const QUrl two = write("Two.URL", "[InternetShortcut]\nURL=https://two.example/\n");
  // Here the description is the Name entry, "Three", and not the file's name, "Link to three".
  const QUrl link = write("Link to three.desktop",
                          "[Desktop Entry]\nType=Link\nName=Three\nURL=http://three.example/\n");
  const QUrl notes = write("notes.txt", "http://not.a.shortcut/");

  QMimeData mixed;
  // One file that is no shortcut is enough to refuse the whole drag at its entry, though the other
  // two would do.
  mixed.setUrls({one, two, notes});
  EXPECT_FALSE(DragOnto(area_, mixed).entered);
  EXPECT_TRUE(document_.pages().empty());

  QMimeData missing;
  // This file is never written. The entry is accepted all the same, and the missing file stops the
  // drop: neither One nor Two is added, though both can be read.
  const std::string gone = dir.File("Gone.url");
  missing.setUrls({one, QUrl::fromLocalFile(QString::fromStdString(gone)), two});
  EXPECT_TRUE(DragOnto(area_, missing).entered);
  EXPECT_TRUE(document_.pages().empty());
  EXPECT_TRUE(drop_prompt_.shown.empty());  // told once the drop has ended
  QCoreApplication::processEvents();
  EXPECT_THAT(drop_prompt_.Texts(),
              ElementsAre(QString::fromUtf8(PageDropTarget::kUnreadableShortcutMessage)
                              .arg(QString::fromStdString(gone))
                              .toStdString()));

  QMimeData files;
  files.setUrls({one, two, link});
  EXPECT_TRUE(DragOnto(area_, files).entered);
  EXPECT_THAT(Pages(),
              ElementsAre(Page{"http://one.example/", "One"}, Page{"https://two.example/", "Two"},
                          Page{"http://three.example/", "Three"}));
}

TEST_F(DropTest, PagesThemselvesAndHostNamesAreRefused) {
  PageRecord& page = AddLoadedPage("http://example.org/", "Example");
  std::unique_ptr<QMimeData> own;
  {
    PageLock lock(page.mutex());
    own = MakePageMimeData(page);
  }
  own->setText("");  // only the page block: a drop never takes it
  EXPECT_FALSE(DragOnto(area_, *own).entered);
  QMimeData host;
  host.setText("www.example.org");
  EXPECT_FALSE(DragOnto(area_, host).entered);
  EXPECT_EQ(document_.pages().size(), 1u);
}

// The commands on the real list window of a document with two pages.
class CommandsTest : public ExchangeTest {
 protected:
  CommandsTest() {
    AddLoadedPage("http://a.example/", "A");
    AddLoadedPage("http://b.example/", "B");
    window_.resize(600, 300);
    view_ = new PageListView(document_, settings_, actions_, nullptr, &window_);
    commands_ = new ExchangeCommands(*view_, actions_, prompt_, &window_);
    // The pages were added before the view existed, so it is told to rebuild its rows from the
    // document.
    view_->OnUpdate(ListChange::kRebuild, nullptr);
    window_.show();
  }
  // Runs before window_ is destroyed and before the base class stops the scans, so the document no
  // longer reports to an observer while the window and its view go away.
  ~CommandsTest() override { document_.SetObserver(nullptr); }
  QAction& Action(int id) { return *actions_.Find(id); }

  QWidget window_;
  ActionCollection actions_{&window_};
  // Hides the prompt_ of ExchangeTest. In these tests the name means the prompt of the commands,
  // while the document keeps the one of the base class.
  test::ScriptedPrompt prompt_;
  PageListView* view_ = nullptr;
  ExchangeCommands* commands_ = nullptr;
};

TEST_F(CommandsTest, CutAndCopyNeedExactlyOneSelectedRow) {
  const struct {
    std::vector<int> rows;
    bool enabled;
  } cases[] = {{{}, false}, {{0}, true}, {{0, 1}, false}, {{1}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows.size());
    QItemSelectionModel* selection = view_->details_view()->selectionModel();
    selection->clearSelection();
    for (int row : c.rows) {
      selection->select(view_->model().index(row, 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    EXPECT_EQ(Action(kIdEditCopy).isEnabled(), c.enabled);
    EXPECT_EQ(Action(kIdEditCut).isEnabled(), c.enabled);
    EXPECT_TRUE(Action(kIdEditPaste).isEnabled());
  }
}

TEST_F(CommandsTest, CtrlCWithoutASelectedRowLeavesTheClipboardAlone) {
  QApplication::clipboard()->setText("before");
  // Setting the current row also selects it, and the next line takes only the selection away. A
  // current row without a selection is the case that matters, because Qt's item views by
  // themselves copy the current cell's text on Ctrl+C.
  view_->details_view()->setCurrentIndex(view_->model().index(0, 0));
  view_->details_view()->selectionModel()->clearSelection();
  QTest::keyClick(view_->details_view(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST_F(CommandsTest, CopyTakesThePageOfTheSelectedRow) {
  view_->SelectRow(1);
  Action(kIdEditCopy).trigger();
  const QMimeData* data = QApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  // Compared with the page the view reports as selected, not with a fixed URL, so the test does
  // not depend on how the rows are sorted.
  EXPECT_EQ(data->text(), QString::fromStdString(view_->GetSelectedPage()->url));
  EXPECT_TRUE(data->hasFormat("Vigilon.URL"));
  EXPECT_FALSE(document_.IsModified());
}

TEST_F(CommandsTest, TextThatGivesNoPageIsReported) {
  const struct {
    const char* text;  // null: nothing on the clipboard
    const char* message;
  } cases[] = {
      {"ftp://files.example/", ExchangeCommands::kOtherSchemePasteMessage},
      {"  mailto:someone@example.org", ExchangeCommands::kOtherSchemePasteMessage},
      {"Meeting at 10:30", ExchangeCommands::kNothingToPasteMessage},
      {"  \r\n", ExchangeCommands::kNothingToPasteMessage},
      {nullptr, ExchangeCommands::kNothingToPasteMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(nothing)");
    auto data = std::make_unique<QMimeData>();
    if (c.text != nullptr) data->setText(c.text);
    // The clipboard takes ownership of the data, hence release(). For the null case it gets data
    // without any format.
    QApplication::clipboard()->setMimeData(data.release());
    // Cleared for each case, so that exactly one message must come from this paste.
    prompt_.shown.clear();
    Action(kIdEditPaste).trigger();
    EXPECT_THAT(prompt_.Texts(), ElementsAre(c.message));
    EXPECT_EQ(document_.pages().size(), 2u);
  }
}

TEST_F(CommandsTest, DamagedPageDataIsReportedAndAddsNothing) {
  auto data = std::make_unique<QMimeData>();
  // The length byte promises five characters and only four follow, so the block ends inside its
  // URL. The hex escape stops before the "h", which is no hex digit, and the array is five bytes
  // in all.
  data->setData("Vigilon.URL", QByteArray("\x05http", 5));
  QApplication::clipboard()->setMimeData(data.release());
  Action(kIdEditPaste).trigger();
  EXPECT_THAT(prompt_.Texts(), ElementsAre(ExchangeCommands::kDamagedPasteMessage));
  EXPECT_EQ(document_.pages().size(), 2u);
  EXPECT_FALSE(document_.IsModified());
}

}  // namespace
}  // namespace pw
