/*
 * Shows the topics of a Qt Help collection in a browser, beside contents, index and search panes
 * whose picks end in the browser's setSource. From there an address passes doSetSource, which
 * hands foreign ones to the desktop, and a page is then read from the engine by loadResource. The
 * constructor connects the panes before it starts the background builds, so that no signal of
 * theirs is missed. With a null engine it stops early and leaves a message and disabled panes.
 */
#include "dialogs/help_window.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHelpContentWidget>
#include <QHelpEngine>
#include <QHelpFilterEngine>
#include <QHelpIndexWidget>
#include <QHelpLink>
#include <QHelpSearchEngine>
#include <QHelpSearchQueryWidget>
#include <QHelpSearchResultWidget>
#include <QScreen>
#include <QStyle>

#include "dialogs/dialog_units.h"
#include "ui_help_window.h"

namespace pw {
namespace {

constexpr const char* kHelpScheme = "qthelp";

}  // namespace

HelpBrowser::HelpBrowser(QWidget* parent) : QTextBrowser(parent) {}

QVariant HelpBrowser::loadResource(int type, const QUrl& name) {
  // The pictures and style sheets that a page names are asked for here too, so they also come out
  // of the collection.
  if (engine_ != nullptr && name.scheme() == QLatin1String(kHelpScheme)) {
    return engine_->fileData(name);
  }
  return QTextBrowser::loadResource(type, name);
}

void HelpBrowser::doSetSource(const QUrl& name, QTextDocument::ResourceType type) {
  // A relative address has no scheme of its own and must get through, for the base class to
  // resolve it against the current page.
  if (!name.isRelative() && name.scheme() != QLatin1String(kHelpScheme)) {
    // A web address in a topic (the home page) opens in the user's browser.
    QDesktopServices::openUrl(name);
    // Without the call to the base class, the topic on view and the Back and Forward history stay
    // as they are.
    return;
  }
  QTextBrowser::doSetSource(name, type);
}

HelpWindow::HelpWindow(QHelpEngine* engine)
    : QMainWindow(nullptr), ui_(std::make_unique<Ui::HelpWindow>()), engine_(engine) {
  ui_->setupUi(this);
  ui_->actionBack->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
  ui_->actionForward->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
  ui_->actionContents->setIcon(style()->standardIcon(QStyle::SP_DirHomeIcon));
  resize(DialogUnitsToPixels(font(), 420, 280));
  ui_->splitter->setStretchFactor(1, 1);

  HelpBrowser* browser = ui_->topic;
  // Needed before the first setSource: without an engine, loadResource passes qthelp addresses to
  // the base class, which cannot read the collection.
  browser->SetEngine(engine_);
  connect(ui_->actionBack, &QAction::triggered, browser, &QTextBrowser::backward);
  connect(ui_->actionForward, &QAction::triggered, browser, &QTextBrowser::forward);
  connect(ui_->actionContents, &QAction::triggered, browser, [this] {
    // home_ is read when the action fires, as it is set only further down; it stays empty without
    // an engine or a contents topic.
    if (!home_.isEmpty()) ui_->topic->setSource(home_);
  });
  connect(browser, &QTextBrowser::backwardAvailable, ui_->actionBack, &QAction::setEnabled);
  connect(browser, &QTextBrowser::forwardAvailable, ui_->actionForward, &QAction::setEnabled);
  // No topic has been shown yet, so there is nowhere to go; from here on the two signals above set
  // these states.
  ui_->actionBack->setEnabled(false);
  ui_->actionForward->setEnabled(false);

  if (engine_ == nullptr) {
    ui_->navigation->setEnabled(false);
    browser->setHtml(tr("<p>The help topics of Pagewarden could not be opened.</p>"));
    // Everything below uses the engine. Search() is connected there as well, so its signal cannot
    // reach it while the engine is null.
    return;
  }

  if (const QList<QHelpLink> links =
          engine_->documentsForIdentifier(QStringLiteral("topic.contents"));
      !links.isEmpty()) {
    home_ = links.first().url;
  }

  QHelpContentWidget* contents = engine_->contentWidget();
  ui_->contentsLayout->addWidget(contents);
  connect(contents, &QHelpContentWidget::linkActivated, browser,
          [browser](const QUrl& url) { browser->setSource(url); });
  // The tree has nothing to open until its model is filled, so it is expanded on this signal;
  // depth 0 opens the top level only.
  connect(engine_->contentModel(), &QHelpContentModel::contentsCreated, contents,
          [contents] { contents->expandToDepth(0); });

  QHelpIndexWidget* index = engine_->indexWidget();
  ui_->indexLayout->addWidget(index);
  connect(ui_->indexFilter, &QLineEdit::textChanged, index,
          [index](const QString& text) { index->filterIndices(text); });
  connect(ui_->indexFilter, &QLineEdit::returnPressed, index,
          &QHelpIndexWidget::activateCurrentItem);
  connect(index, &QHelpIndexWidget::documentActivated, browser,
          [browser](const QHelpLink& link, const QString&) { browser->setSource(link.url); });
  // A keyword that leads to several topics arrives here as a list, and the first one is shown
  // without asking.
  connect(index, &QHelpIndexWidget::documentsActivated, browser,
          [browser](const QList<QHelpLink>& links, const QString&) {
            if (!links.isEmpty()) browser->setSource(links.first().url);
          });

  QHelpSearchEngine* search = engine_->searchEngine();
  ui_->searchLayout->addWidget(search->queryWidget());
  ui_->searchLayout->addWidget(search->resultWidget(), 1);
  connect(search->queryWidget(), &QHelpSearchQueryWidget::search, this, &HelpWindow::Search);
  connect(search->resultWidget(), &QHelpSearchResultWidget::requestShowLink, browser,
          [browser](const QUrl& url) { browser->setSource(url); });
  // Whoever picks the index or the search means to type into it.
  connect(ui_->navigation, &QTabWidget::currentChanged, this, [this, contents, search](int tab) {
    QWidget* shown = ui_->navigation->widget(tab);
    if (shown == ui_->indexTab) {
      ui_->indexFilter->setFocus(Qt::TabFocusReason);
    } else if (shown == ui_->searchTab) {
      search->queryWidget()->setFocus(Qt::TabFocusReason);
    } else {
      contents->setFocus(Qt::TabFocusReason);
    }
  });
  // The contents, the index and the full-text search are built in the background.
  const QString filter = engine_->filterEngine()->activeFilter();
  engine_->contentModel()->createContents(filter);
  engine_->indexModel()->createIndex(filter);
  search->scheduleIndexDocumentation();
}

HelpWindow::~HelpWindow() = default;

HelpBrowser* HelpWindow::browser() const { return ui_->topic; }

void HelpWindow::Search() {
  QHelpSearchEngine* search = engine_->searchEngine();
  search->search(search->queryWidget()->searchInput());
}

void HelpWindow::ShowTopic(QWidget* owner, const QUrl& topic) {
  const QUrl shown = topic.isEmpty() ? home_ : topic;
  // A topic already on view is not set again, which keeps the reader's place in it. When both
  // addresses are empty, the message of the constructor stays.
  if (!shown.isEmpty() && ui_->topic->source() != shown) ui_->topic->setSource(shown);
  if (!placed_) {
    // Later calls leave the window where the user has put it.
    placed_ = true;
    // Beside the program's window, inside its screen.
    QWidget* beside = owner != nullptr ? owner->window() : nullptr;
    QScreen* screen = beside != nullptr ? beside->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      const QRect area = screen->availableGeometry();
      // Cut down to the screen first, since the edge corrections below can only bring in a frame
      // that fits.
      QRect frame(QPoint(), size().boundedTo(area.size()));
      frame.moveCenter(beside != nullptr ? beside->frameGeometry().center() : area.center());
      // Off centre, so that the owner's window is not simply covered: a frame of 800 x 600 moves
      // 200 right and 75 down.
      frame.translate(frame.width() / 4, frame.height() / 8);
      if (frame.right() > area.right()) frame.moveRight(area.right());
      if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
      // Needed when the owner hangs over the left edge: with its centre at x = 100 and a frame 800
      // wide, the left side comes to about -100 after the shift and is moved back to the screen's
      // edge.
      if (frame.left() < area.left()) frame.moveLeft(area.left());
      if (frame.top() < area.top()) frame.moveTop(area.top());
      setGeometry(frame);
    }
  }
  // show() alone would leave a minimised window minimised.
  if (isMinimized()) showNormal();
  show();
  raise();
  activateWindow();
}

}  // namespace pw
