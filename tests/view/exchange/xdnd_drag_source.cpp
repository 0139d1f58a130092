// A small X11 drag source for the tests, shaped like a web browser dragging a link: it
// offers the link as "text/x-moz-url" (UTF-16: the URL, a line feed, the title), as
// "text/uri-list" and as text, and speaks the drag-and-drop protocol itself over xcb.
//
//   xdnd_drag_source [--like-qt] [--never-answer TYPE]... URL TITLE [TYPE...]
//
// TYPEs are the targets to offer, in order (by default the three above). --like-qt drags as
// a Qt program does: it answers only a request made with the time of the drag's last
// position or of its drop, any other refused at once with both the property and the
// target None, and at the release it drops if the last status it has accepted, without
// waiting for one still on its way. --never-answer TYPE leaves every request for TYPE unanswered,
// as a hung program would, while the other requests are answered. It maps a small window named
// "Drag source", prints "ready" once it is shown, and waits for a button press on it; the drag then
// follows the pointer (moved by xdotool in the tests) and ends where the button is released. It
// prints "finished accepted=1" (or 0) when the target has finished, "refused" when the drop was not
// accepted, and exits: 0 for a finished drop, 1 otherwise, 2 on a usage or display error. It gives
// up after 60 seconds. On the way it prints a line for each step of the drag (press, enter,
// request, status, release, drop, with a time, window, target or flag), which the test shows when a
// drop goes wrong.
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kVersion = 5;

xcb_connection_t* connection = nullptr;
xcb_window_t root = XCB_WINDOW_NONE;
xcb_window_t source = XCB_WINDOW_NONE;
std::map<std::string, xcb_atom_t> atoms;

xcb_atom_t Atom(const std::string& name) {
  auto found = atoms.find(name);
  if (found != atoms.end()) return found->second;
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, name.size(), name.data()), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atoms[name] = atom;
}

// What the drag did, one line each, for the test's log when a drop goes wrong.
void Trace(const char* what, std::uint32_t value) {
  std::printf("%s %u\n", what, value);
  std::fflush(stdout);
}

void SendMessage(xcb_window_t to, const char* type, std::uint32_t d0, std::uint32_t d1,
                 std::uint32_t d2, std::uint32_t d3, std::uint32_t d4) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = to;
  message.type = Atom(type);
  const std::uint32_t data[5] = {d0, d1, d2, d3, d4};
  std::memcpy(message.data.data32, data, sizeof data);
  xcb_send_event(connection, 0, to, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
}

// The XDND version of `window`, or 0 when it takes no drops.
std::uint32_t AwareVersion(xcb_window_t window) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, Atom("XdndAware"), XCB_ATOM_ATOM, 0, 1),
      nullptr);
  std::uint32_t version = 0;
  if (reply != nullptr && xcb_get_property_value_length(reply) >= 4) {
    version = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
  }
  std::free(reply);
  return version;
}

// The drop-aware window under the root position, walking down from the root.
xcb_window_t TargetAt(std::int16_t x, std::int16_t y, std::uint32_t* version) {
  xcb_window_t window = root;
  for (int depth = 0; depth < 32; ++depth) {
    xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, root, window, x, y), nullptr);
    const xcb_window_t child = reply != nullptr ? reply->child : xcb_window_t{XCB_WINDOW_NONE};
    std::free(reply);
    if (child == XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
    if ((*version = AwareVersion(child)) != 0) return child;
    window = child;
  }
  return XCB_WINDOW_NONE;
}

std::vector<std::uint8_t> Utf16Le(const std::string& ascii) {
  std::vector<std::uint8_t> bytes;
  for (unsigned char c : ascii) {
    bytes.push_back(c);
    bytes.push_back(0);
  }
  return bytes;
}

struct Offer {
  std::string url;
  std::string title;
  std::vector<std::string> types;
  bool like_qt = false;
  std::vector<std::string> never_answered;
  // The times a Qt drag answers requests of: its last position's and its drop's.
  xcb_timestamp_t position_time = 0;
  xcb_timestamp_t drop_time = 0;
};

void AnswerRequest(const Offer& offer, const xcb_selection_request_event_t& request) {
  Trace("request", request.target);
  for (const auto& type : offer.never_answered) {
    if (request.target == Atom(type)) return;
  }
  const xcb_atom_t property = request.property != XCB_ATOM_NONE ? request.property : request.target;
  const bool in_time =
      !offer.like_qt || (request.time != XCB_CURRENT_TIME &&
                         (request.time == offer.position_time || request.time == offer.drop_time));
  bool answered = true;
  std::vector<std::uint8_t> bytes;
  const auto offered = [&](const std::string& type) {
    for (const auto& t : offer.types) {
      if (t == type) return true;
    }
    return false;
  };
  if (!in_time) {
    answered = false;
  } else if (request.target == Atom("TARGETS")) {
    std::vector<xcb_atom_t> list{Atom("TARGETS")};
    for (const auto& type : offer.types) list.push_back(Atom(type));
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                        XCB_ATOM_ATOM, 32, list.size(), list.data());
  } else if (request.target == Atom("text/x-moz-url") && offered("text/x-moz-url")) {
    bytes = Utf16Le(offer.url + "\n" + offer.title);
  } else if (request.target == Atom("text/uri-list") && offered("text/uri-list")) {
    const std::string text = offer.url + "\r\n";
    bytes.assign(text.begin(), text.end());
  } else if ((request.target == Atom("UTF8_STRING") || request.target == Atom("text/plain") ||
              request.target == Atom("text/plain;charset=utf-8")) &&
             (offered("text/plain") || offered("UTF8_STRING"))) {
    bytes.assign(offer.url.begin(), offer.url.end());
  } else {
    answered = false;
  }
  if (answered && request.target != Atom("TARGETS")) {
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, property,
                        request.target, 8, bytes.size(), bytes.data());
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = answered || !offer.like_qt ? request.target : xcb_atom_t{XCB_ATOM_NONE};
  notify.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
  xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
  xcb_flush(connection);
}

}  // namespace

int main(int argc, char** argv) {
  const auto usage = [] {
    std::fprintf(stderr,
                 "usage: xdnd_drag_source [--like-qt] [--never-answer TYPE]... URL TITLE "
                 "[TYPE...]\n");
    return 2;
  };
  Offer offer;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (std::strcmp(argv[arg], "--like-qt") == 0) {
      offer.like_qt = true;
    } else if (std::strcmp(argv[arg], "--never-answer") == 0 && arg + 1 < argc) {
      offer.never_answered.emplace_back(argv[++arg]);
    } else {
      return usage();
    }
  }
  if (argc - arg < 2) return usage();
  offer.url = argv[arg];
  offer.title = argv[arg + 1];
  for (int i = arg + 2; i < argc; ++i) offer.types.emplace_back(argv[i]);
  if (offer.types.empty()) offer.types = {"text/x-moz-url", "text/uri-list", "text/plain"};

  connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  root = screen->root;
  source = xcb_generate_id(connection);
  const std::uint32_t values[] = {0x3465a4,
                                  XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                      XCB_EVENT_MASK_BUTTON_MOTION | XCB_EVENT_MASK_EXPOSURE |
                                      XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, source, root, 0, 0, 200, 80, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  const std::string name = "Drag source";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, source, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, name.size(), name.data());
  std::vector<xcb_atom_t> type_atoms;
  for (const auto& type : offer.types) type_atoms.push_back(Atom(type));
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, source, Atom("XdndTypeList"),
                      XCB_ATOM_ATOM, 32, type_atoms.size(), type_atoms.data());
  xcb_map_window(connection, source);
  xcb_flush(connection);

  bool dragging = false;
  bool ready = false;
  xcb_window_t target = XCB_WINDOW_NONE;
  std::uint32_t target_version = 0;
  bool awaiting_status = false;  // a position went out and its status has not come back
  bool have_next = false;        // a position to send once the status is in
  std::int16_t next_x = 0, next_y = 0;
  xcb_timestamp_t next_time = 0;
  bool accepted = false;
  bool released = false;
  bool dropped = false;
  xcb_timestamp_t release_time = 0;

  const auto enter = [&](xcb_window_t window, std::uint32_t version) {
    target = window;
    target_version = std::min(version, kVersion);
    const std::uint32_t more = type_atoms.size() > 3 ? 1 : 0;
    auto type = [&](std::size_t i) {
      return i < type_atoms.size() ? type_atoms[i] : xcb_atom_t{XCB_ATOM_NONE};
    };
    SendMessage(target, "XdndEnter", source, target_version << 24 | more, type(0), type(1),
                type(2));
    Trace("enter", target);
    accepted = false;
  };
  const auto position = [&](std::int16_t x, std::int16_t y, xcb_timestamp_t time) {
    offer.position_time = time;
    SendMessage(target, "XdndPosition", source, 0,
                static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) << 16 |
                    static_cast<std::uint16_t>(y),
                time, Atom("XdndActionCopy"));
    awaiting_status = true;
  };
  const auto move_to = [&](std::int16_t x, std::int16_t y, xcb_timestamp_t time) {
    std::uint32_t version = 0;
    const xcb_window_t under = TargetAt(x, y, &version);
    if (under != target) {
      if (target != XCB_WINDOW_NONE) SendMessage(target, "XdndLeave", source, 0, 0, 0, 0);
      target = XCB_WINDOW_NONE;
      awaiting_status = false;
      have_next = false;
      if (under != XCB_WINDOW_NONE) enter(under, version);
    }
    if (target == XCB_WINDOW_NONE) return;
    if (awaiting_status) {
      have_next = true;
      next_x = x;
      next_y = y;
      next_time = time;
    } else {
      position(x, y, time);
    }
  };
  const auto finish_release = [&]() {
    if (target != XCB_WINDOW_NONE && accepted) {
      offer.drop_time = release_time;
      SendMessage(target, "XdndDrop", source, 0, release_time, 0, 0);
      Trace("drop", release_time);
      dropped = true;
      return true;
    }
    if (target != XCB_WINDOW_NONE) SendMessage(target, "XdndLeave", source, 0, 0, 0, 0);
    std::printf("refused\n");
    std::fflush(stdout);
    return false;
  };

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (event == nullptr) {
      if (xcb_connection_has_error(connection)) return 2;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 1;
      pollfd wait{xcb_get_file_descriptor(connection), POLLIN, 0};
      poll(&wait, 1, static_cast<int>(left.count()));
      continue;
    }
    const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
    switch (event->response_type & 0x7F) {
      case XCB_EXPOSE:
      case XCB_MAP_NOTIFY:
        if (!ready) {
          ready = true;
          std::printf("ready\n");
          std::fflush(stdout);
        }
        break;
      case XCB_BUTTON_PRESS: {
        const auto* press = reinterpret_cast<xcb_button_press_event_t*>(event);
        dragging = true;
        Trace("press", press->time);
        xcb_set_selection_owner(connection, source, Atom("XdndSelection"), press->time);
        xcb_flush(connection);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        const auto* motion = reinterpret_cast<xcb_motion_notify_event_t*>(event);
        if (dragging && !released) move_to(motion->root_x, motion->root_y, motion->time);
        break;
      }
      case XCB_BUTTON_RELEASE: {
        const auto* release = reinterpret_cast<xcb_button_release_event_t*>(event);
        if (!dragging) break;
        released = true;
        release_time = release->time;
        Trace("release", release->time);
        // A Qt drag drops where the last status it has was given, or not at all: it waits
        // for none still on its way.
        if (offer.like_qt) {
          if (!finish_release()) return 1;
          break;
        }
        move_to(release->root_x, release->root_y, release->time);
        if (!awaiting_status && !finish_release()) return 1;
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == Atom("XdndStatus") && message->data.data32[0] == target) {
          awaiting_status = false;
          accepted = (message->data.data32[1] & 1) != 0;
          Trace("status", accepted ? 1 : 0);
          if (have_next) {
            have_next = false;
            position(next_x, next_y, next_time);
          } else if (released && !dropped && !finish_release()) {
            return 1;
          }
        } else if (message->type == Atom("XdndFinished") && dropped) {
          const bool done = target_version < 5 || (message->data.data32[1] & 1) != 0;
          std::printf("finished accepted=%d\n", done ? 1 : 0);
          std::fflush(stdout);
          return done ? 0 : 1;
        }
        break;
      }
      case XCB_SELECTION_REQUEST:
        AnswerRequest(offer, *reinterpret_cast<xcb_selection_request_event_t*>(event));
        break;
      default:
        break;
    }
  }
}
