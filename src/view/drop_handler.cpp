#include "view/drop_handler.h"

#include <QByteArray>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMetaObject>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <chrono>

#include "document/pages_document.h"
#include "exchange/page_exchange.h"
#include "view/xdnd_selection.h"

namespace pw {
namespace {

// Long enough for a busy browser to answer, short enough that a hung one does not freeze
// the list for long.
constexpr std::chrono::milliseconds kSelectionTimeout{2000};

bool Take(const QByteArray& data, std::vector<std::uint8_t>* bytes) {
  bytes->assign(data.begin(), data.end());
  return true;
}

}  // namespace

bool MimeDragData::Get(std::string_view format, std::vector<std::uint8_t>* bytes) {
  const QString name = QString::fromLatin1(format.data(), static_cast<qsizetype>(format.size()));
  if (format == kTextFormat) return data_.hasText() && Take(data_.text().toUtf8(), bytes);
  if (format == kMozUrlFormat) {
    if (data_.hasFormat(name)) return Take(data_.data(name), bytes);
    // Offered under another name on X11; only a drag with URLs can have it.
    return data_.hasUrls() &&
           XdndSelection::Instance().Read(kMozUrlFormat, kSelectionTimeout, bytes);
  }
  if (format == kUriListFormat) {
    if (!data_.hasFormat(name)) return false;
    const QByteArray list = data_.data(name);
    if (!list.isEmpty()) return Take(list, bytes);
    // Qt may hold the list only as URLs (converted from another target).
    QByteArray joined;
    for (const QUrl& url : data_.urls()) joined += url.toEncoded() + "\r\n";
    return Take(joined, bytes);
  }
  return data_.hasFormat(name) && Take(data_.data(name), bytes);
}

bool MimeDragData::GetFileContents(std::size_t index, std::vector<std::uint8_t>* bytes) {
  return index == 0 && data_.hasFormat(kFileContentsFormat) &&
         Take(data_.data(kFileContentsFormat), bytes);
}

PageDropTarget::PageDropTarget(CVigilonDoc& document, QWidget& area, platform::Prompt& prompt,
                               PromptNewPageFunction prompt_new_page)
    : QObject(&area),
      document_(document),
      area_(area),
      prompt_(prompt),
      prompt_new_page_(std::move(prompt_new_page)) {
  area_.setAcceptDrops(true);
  area_.installEventFilter(this);
}

bool PageDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &area_) return false;
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* enter = static_cast<QDragEnterEvent*>(event);
      MimeDragData data(*enter->mimeData());
      state_ = EnterDrag(data);
      [[fallthrough]];
    }
    case QEvent::DragMove: {
      // Always a copy, whatever keys are held: the list never moves or links anything.
      auto* move = static_cast<QDragMoveEvent*>(event);
      if (state_.accept) {
        move->setDropAction(Qt::CopyAction);
        move->accept();
      } else {
        move->ignore();
      }
      return true;
    }
    case QEvent::DragLeave:
      return true;  // what the entry found stays until the next entry or the drop
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
      Drop(&state_, *this);
      return true;
    }
    default:
      return false;
  }
}

void PageDropTarget::AddPages(const std::vector<LinkPair>& pages) {
  std::vector<NewPage> added;
  added.reserve(pages.size());
  for (const LinkPair& page : pages) added.push_back({page.description, page.url});
  if (document_.AddPages(added).empty()) {
    TellLater(kAllInTheListMessage, platform::Prompt::Icon::kInformation);
  }
}

void PageDropTarget::PromptNewPage(const std::string& url, const std::string& description) {
  prompt_new_page_(url, description);
}

void PageDropTarget::RefuseShortcutFiles(const std::string& path, bool readable) {
  const QString text =
      QString::fromUtf8(readable ? kShortcutWithoutUrlMessage : kUnreadableShortcutMessage)
          .arg(QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size())));
  TellLater(text.toStdString(), platform::Prompt::Icon::kWarning);
}

void PageDropTarget::TellLater(std::string text, platform::Prompt::Icon icon) {
  QMetaObject::invokeMethod(
      this,
      [this, text = std::move(text), icon] {
        prompt_.Show(text, icon, platform::Prompt::Buttons::kOk);
      },
      Qt::QueuedConnection);
}

}  // namespace pw
