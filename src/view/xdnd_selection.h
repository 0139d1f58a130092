#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace pw {

// Reads one target of the X drag-and-drop selection: the data of the drag that is over one
// of our windows now, straight from the program that drags it.
//
// Qt's X11 support hands some targets over under another name, and converts them on the
// way ("text/x-moz-url" arrives as "text/uri-list" without the link's title), so the
// targets that must arrive as they were sent are asked for here. The request goes over a
// connection of its own to the same display, opened at the first use: waiting for the
// answer there neither takes events from Qt's connection nor lets Qt's event loop run.
//
// UI thread only. Without an X11 display (the offscreen platform, Wayland) every read
// fails at once.
class XdndSelection {
 public:
  static XdndSelection& Instance();
  XdndSelection(const XdndSelection&) = delete;
  XdndSelection& operator=(const XdndSelection&) = delete;

  // The bytes that the drag's owner gives for `target`. False when there is no drag, the
  // owner refuses the target, or it has not answered within `timeout`.
  bool Read(const std::string& target, std::chrono::milliseconds timeout,
            std::vector<std::uint8_t>* bytes);

 private:
  XdndSelection();
  ~XdndSelection();
  bool Connect();

  struct Connection;
  Connection* connection_ = nullptr;  // null until the first read, and when there is no X
  bool tried_ = false;
};

}  // namespace pw
