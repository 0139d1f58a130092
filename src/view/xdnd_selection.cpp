#include "view/xdnd_selection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <utility>

#include <QGuiApplication>
#include <QMetaObject>
#include <QSocketNotifier>

// From libX11. Declared here rather than through <X11/Xlib.h>, whose macros (Bool, Status,
// None) break Qt's headers.
extern "C" char* XDisplayString(Display* display);

namespace pw {
namespace {

// A drag's data is small (links, lists of files); anything larger is not ours to read.
constexpr std::uint32_t kMaxBytes = 4 * 1024 * 1024;

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

struct XdndSelection::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t selection = XCB_ATOM_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  xcb_atom_t incremental = XCB_ATOM_NONE;

  ~Connection() {
    if (xcb != nullptr) xcb_disconnect(xcb);
  }
};

XdndSelection::XdndSelection(QObject* parent) : QObject(parent) {
  timeout_.setSingleShot(true);
  connect(&timeout_, &QTimer::timeout, this, [this] { Finish(false, {}); });
}

XdndSelection::~XdndSelection() {
  Cancel();
  delete notifier_;  // before the socket it watches closes
}

std::uint32_t XdndSelection::Atom(const std::string& name) {
  const auto found = atoms_.find(name);
  if (found != atoms_.end()) return found->second;
  xcb_connection_t* xcb = connection_->xcb;
  // A round trip to the X server alone, which always answers; once per name.
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          xcb, xcb_intern_atom(xcb, 0, static_cast<std::uint16_t>(name.size()), name.data()),
          nullptr),
      &std::free);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  if (atom != XCB_ATOM_NONE) atoms_[name] = atom;
  return atom;
}

bool XdndSelection::Connect() {
  if (tried_) return connection_ != nullptr;
  tried_ = true;
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr) return false;
  auto connection = std::make_unique<Connection>();
  // The display that Qt uses, whatever named it (the environment or -display).
  connection->xcb =
      xcb_connect(x11->display() != nullptr ? XDisplayString(x11->display()) : nullptr, nullptr);
  if (connection->xcb == nullptr || xcb_connection_has_error(connection->xcb)) return false;
  connection->root = xcb_setup_roots_iterator(xcb_get_setup(connection->xcb)).data->root;
  connection_ = std::move(connection);
  connection_->selection = Atom("XdndSelection");
  connection_->property = Atom("PAGEWARDEN_XDND_DATA");
  connection_->incremental = Atom("INCR");
  if (connection_->selection == XCB_ATOM_NONE || connection_->property == XCB_ATOM_NONE) {
    connection_.reset();
    return false;
  }
  // The answer comes to this connection's own window, so Qt's connection never sees it:
  // a notifier on this socket rather than a filter of Qt's events, which Qt's clipboard
  // also reads from while it waits for answers of its own.
  notifier_ = new QSocketNotifier(xcb_get_file_descriptor(connection_->xcb), QSocketNotifier::Read);
  connect(notifier_, &QSocketNotifier::activated, this, &XdndSelection::TakeEvents);
  return true;
}

bool XdndSelection::Request(const std::string& target, std::chrono::milliseconds timeout,
                            Done done) {
  Cancel();
  if (!Connect()) return false;
  const xcb_atom_t target_atom = Atom(target);
  if (target_atom == XCB_ATOM_NONE) return false;
  xcb_connection_t* xcb = connection_->xcb;
  requestor_ = xcb_generate_id(xcb);
  xcb_create_window(xcb, XCB_COPY_FROM_PARENT, requestor_, connection_->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  // The current time: our connection has seen none of the drag's events to take one from,
  // and drag sources answer a request of the current time (or refuse it at once).
  xcb_convert_selection(xcb, requestor_, connection_->selection, target_atom, connection_->property,
                        XCB_CURRENT_TIME);
  xcb_flush(xcb);
  done_ = std::move(done);
  timeout_.start(timeout);
  // Events that came with the replies above are queued already, and the socket may not
  // tell of them again. They are taken from the event loop all the same: an answer that is
  // in already must not reach `done` before the caller has even learnt that the request
  // went out.
  QMetaObject::invokeMethod(this, &XdndSelection::TakeEvents, Qt::QueuedConnection);
  return true;
}

void XdndSelection::Cancel() {
  if (requestor_ == 0) return;
  timeout_.stop();
  done_ = nullptr;
  // A late answer then goes nowhere.
  xcb_destroy_window(connection_->xcb, requestor_);
  xcb_flush(connection_->xcb);
  requestor_ = 0;
}

void XdndSelection::Finish(bool ok, const std::vector<std::uint8_t>& bytes) {
  if (requestor_ == 0) return;
  Done done = std::move(done_);
  Cancel();
  if (done) done(ok, bytes);  // may start the next request
}

void XdndSelection::TakeEvents() {
  // Checked on every turn: an answer's `done` may start the next request, or the display
  // may go away, in between.
  while (connection_ != nullptr) {
    xcb_connection_t* xcb = connection_->xcb;
    xcb_generic_event_t* event = xcb_poll_for_event(xcb);
    if (event == nullptr) {
      if (xcb_connection_has_error(xcb)) Disconnect();
      return;
    }
    const XcbReply<xcb_generic_event_t> owned(event, &std::free);
    if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY || requestor_ == 0) continue;
    const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
    if (notify->requestor != requestor_ || notify->selection != connection_->selection) continue;
    // A refusal names no property, and need not name the target either (Qt's drag sources
    // answer None for both).
    if (notify->property == XCB_ATOM_NONE) {
      Finish(false, {});
      continue;
    }
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(xcb,
                               xcb_get_property(xcb, 1, requestor_, notify->property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxBytes / 4),
                               nullptr),
        &std::free);
    if (!reply || reply->type == connection_->incremental || reply->format == 0) {
      Finish(false, {});
      continue;
    }
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    Finish(true,
           std::vector<std::uint8_t>(data, data + xcb_get_property_value_length(reply.get())));
  }
}

void XdndSelection::Disconnect() {
  // Nothing more comes from a display that is gone; no new connection is tried.
  Done done = std::move(done_);
  timeout_.stop();
  requestor_ = 0;
  delete notifier_;
  notifier_ = nullptr;
  connection_.reset();
  if (done) done(false, {});
}

}  // namespace pw
