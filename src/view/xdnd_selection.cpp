#include "view/xdnd_selection.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <cstdlib>
#include <memory>

#include "platform/net.h"

// From libX11. Declared here rather than through <X11/Xlib.h>, whose macros (Bool, Status,
// None) break Qt's headers.
extern "C" char* XDisplayString(Display* display);

namespace pw {
namespace {

// A drag's data is small (links, lists of files); anything larger is not ours to read.
constexpr std::uint32_t kMaxBytes = 4 * 1024 * 1024;

template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t InternAtom(xcb_connection_t* connection, const std::string& name) {
  XcbReply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(
          connection,
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
          nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

}  // namespace

struct XdndSelection::Connection {
  xcb_connection_t* xcb = nullptr;
  xcb_window_t window = XCB_WINDOW_NONE;  // the requestor: a window nobody sees
  xcb_atom_t selection = XCB_ATOM_NONE;
  xcb_atom_t property = XCB_ATOM_NONE;
  xcb_atom_t incremental = XCB_ATOM_NONE;
};

XdndSelection& XdndSelection::Instance() {
  static XdndSelection instance;
  return instance;
}

XdndSelection::XdndSelection() = default;

XdndSelection::~XdndSelection() {
  if (connection_ != nullptr) xcb_disconnect(connection_->xcb);
  delete connection_;
}

bool XdndSelection::Connect() {
  if (tried_) return connection_ != nullptr;
  tried_ = true;
  auto* x11 =
      qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr) return false;
  // The display that Qt uses, whatever named it (the environment or -display).
  xcb_connection_t* xcb =
      xcb_connect(x11->display() != nullptr ? XDisplayString(x11->display()) : nullptr, nullptr);
  if (xcb == nullptr || xcb_connection_has_error(xcb)) {
    if (xcb != nullptr) xcb_disconnect(xcb);
    return false;
  }
  auto connection = std::make_unique<Connection>();
  connection->xcb = xcb;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(xcb)).data;
  connection->window = xcb_generate_id(xcb);
  xcb_create_window(xcb, XCB_COPY_FROM_PARENT, connection->window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  connection->selection = InternAtom(xcb, "XdndSelection");
  connection->property = InternAtom(xcb, "PAGEWARDEN_XDND_DATA");
  connection->incremental = InternAtom(xcb, "INCR");
  if (connection->selection == XCB_ATOM_NONE || connection->property == XCB_ATOM_NONE) {
    xcb_disconnect(xcb);
    return false;
  }
  connection_ = connection.release();
  return true;
}

bool XdndSelection::Read(const std::string& target, std::chrono::milliseconds timeout,
                         std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  if (!Connect()) return false;
  xcb_connection_t* xcb = connection_->xcb;
  const xcb_atom_t target_atom = InternAtom(xcb, target);
  if (target_atom == XCB_ATOM_NONE) return false;

  // An answer to an earlier request that came too late must not pass for this one.
  while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) std::free(event);
  xcb_delete_property(xcb, connection_->window, connection_->property);
  // The current time: our connection has seen none of the drag's events to take one from,
  // and drag sources answer a request of the current time.
  xcb_convert_selection(xcb, connection_->window, connection_->selection, target_atom,
                        connection_->property, XCB_CURRENT_TIME);
  xcb_flush(xcb);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(xcb)) {
      const bool answer = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
      const auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
      const bool ours = answer && notify->requestor == connection_->window &&
                        notify->selection == connection_->selection &&
                        notify->target == target_atom;
      const bool refused = ours && notify->property == XCB_ATOM_NONE;
      std::free(event);
      if (refused) return false;
      if (!ours) continue;
      XcbReply<xcb_get_property_reply_t> reply(
          xcb_get_property_reply(
              xcb,
              xcb_get_property(xcb, 1, connection_->window, connection_->property,
                               XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxBytes / 4),
              nullptr),
          &std::free);
      // Data sent in pieces (INCR) is larger than anything a drag of links needs.
      if (!reply || reply->type == connection_->incremental || reply->format == 0) return false;
      const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
      bytes->assign(data, data + xcb_get_property_value_length(reply.get()));
      return true;
    }
    if (xcb_connection_has_error(xcb)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    platform::WaitReadable(xcb_get_file_descriptor(xcb), -1, left);
  }
}

}  // namespace pw
