#include "view/drop_handler.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <QByteArray>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMimeData>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "document/page_list.h"
#include "exchange/page_exchange.h"

namespace pw {
namespace {

bool Take(const QByteArray& data, std::vector<std::uint8_t>* bytes) {
  bytes->assign(data.begin(), data.end());
  return true;
}

}  // namespace

bool MimeDragData::Get(std::string_view format, std::vector<std::uint8_t>* bytes) {
  const QString name = QString::fromLatin1(format.data(), static_cast<qsizetype>(format.size()));
  if (format == kTextFormat) return data_.hasText() && Take(data_.text().toUtf8(), bytes);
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

void RecordedDragData::Set(std::string_view format, bool offered, std::vector<std::uint8_t> bytes) {
  formats_[std::string(format)] = Entry{offered, std::move(bytes)};
}

void RecordedDragData::Clear() {
  formats_.clear();
  contents_.clear();
}

bool RecordedDragData::Get(std::string_view format, std::vector<std::uint8_t>* bytes) {
  auto found = formats_.find(format);
  if (found == formats_.end()) {
    if (live_ == nullptr) return false;
    Entry entry;
    entry.offered = live_->Get(format, &entry.bytes);
    found = formats_.emplace(std::string(format), std::move(entry)).first;
  }
  *bytes = found->second.bytes;
  return found->second.offered;
}

bool RecordedDragData::GetFileContents(std::size_t index, std::vector<std::uint8_t>* bytes) {
  auto found = contents_.find(index);
  if (found == contents_.end()) {
    if (live_ == nullptr) return false;
    Entry entry;
    entry.offered = live_->GetFileContents(index, &entry.bytes);
    found = contents_.emplace(index, std::move(entry)).first;
  }
  *bytes = found->second.bytes;
  return found->second.offered;
}

PageDropTarget::PageDropTarget(PageList& document, QWidget& area, platform::Prompt& prompt,
                               PromptNewPageFunction prompt_new_page)
    : QObject(&area),
      document_(document),
      area_(area),
      prompt_(prompt),
      prompt_new_page_(std::move(prompt_new_page)),
      reader_(this) {
  area_.setAcceptDrops(true);
  area_.installEventFilter(this);
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* xcb = x11->connection();
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 0, 8, "XdndDrop"), nullptr), &std::free);
  if (!reply || reply->atom == XCB_ATOM_NONE) return;
  drop_message_ = reply->atom;
  QCoreApplication::instance()->installNativeEventFilter(this);
}

PageDropTarget::~PageDropTarget() {
  if (drop_message_ != 0) QCoreApplication::instance()->removeNativeEventFilter(this);
}

void PageDropTarget::Enter(const QMimeData& data) {
  reader_.Cancel();
  holding_drop_ = false;  // a drop of an earlier drag that never came back: its owner gave up
  MimeDragData live(data);
  recorded_.Clear();
  recorded_.Attach(&live);
  // Qt passes a drag's links on as a URI list without their titles: they are asked for from
  // the drag itself, and until they come the drag is judged without them. They can only add
  // what the URI list lacks (titles), so that judgement stands for the drop when they fail.
  const bool awaiting = !data.hasFormat(QString::fromLatin1(kMozUrlFormat)) && data.hasUrls() &&
                        reader_.Request(kMozUrlFormat, kLinksTimeout,
                                        [this](bool ok, const std::vector<std::uint8_t>& bytes) {
                                          OnLinks(ok, bytes);
                                        });
  if (awaiting) recorded_.Set(kMozUrlFormat, false, {});
  state_ = EnterDrag(recorded_);
  recorded_.Attach(nullptr);
}

void PageDropTarget::OnLinks(bool ok, const std::vector<std::uint8_t>& bytes) {
  if (ok) {
    recorded_.Set(kMozUrlFormat, true, bytes);
    state_ = EnterDrag(recorded_);
  }
  // A refusal, or no answer in time: what Qt had stands.
  ReleaseHeldDrop();
}

bool PageDropTarget::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (!reader_.pending() || type != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
  const auto* client = static_cast<const xcb_client_message_event_t*>(message);
  if (client->type != drop_message_ || client->window != area_.window()->internalWinId()) {
    return false;
  }
  std::memcpy(held_drop_.data(), message, held_drop_.size());
  holding_drop_ = true;
  return true;
}

void PageDropTarget::ReleaseHeldDrop() {
  if (!holding_drop_) return;
  holding_drop_ = false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* xcb = x11 != nullptr ? x11->connection() : nullptr;
  if (xcb == nullptr) return;
  // Back to the window it was sent to, through the X server, so that Qt takes it as it
  // came: now that the links are known, the drop goes ahead.
  xcb_client_message_event_t drop;
  std::memcpy(&drop, held_drop_.data(), sizeof drop);
  drop.response_type = XCB_CLIENT_MESSAGE;
  xcb_send_event(xcb, 0, drop.window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&drop));
  xcb_flush(xcb);
}

bool PageDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &area_) return false;
  switch (event->type()) {
    case QEvent::DragEnter: {
      Enter(*static_cast<QDragEnterEvent*>(event)->mimeData());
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
      // A drop whose X message could not be held (none of the display's) goes ahead with
      // what the drag gave so far.
      reader_.Cancel();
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
