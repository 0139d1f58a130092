#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

class QSocketNotifier;

namespace pw {

// Reads one target of the X drag-and-drop selection: the data of the drag that is over one
// of our windows now, straight from the program that drags it.
//
// Qt's X11 support hands some targets over under another name, and converts them on the
// way ("text/x-moz-url" arrives as "text/uri-list" without the link's title), so the
// targets that must arrive as they were sent are asked for here. The request goes over a
// connection of its own to the same display, opened at the first use, and its answer is
// taken when it comes, from the event loop: a drag source that is slow or never answers
// costs the window nothing while it waits.
//
// UI thread only; one request at a time. Without an X11 display (the offscreen platform,
// Wayland) no request starts.
class XdndSelection final : public QObject {
  Q_OBJECT

 public:
  // The outcome of a request: the bytes that the drag's owner gave, or false when it
  // refused the target, there was no drag, the data came in pieces (INCR, far larger than
  // a drag of links), or it did not answer in time.
  using Done = std::function<void(bool ok, const std::vector<std::uint8_t>& bytes)>;

  explicit XdndSelection(QObject* parent = nullptr);
  ~XdndSelection() override;
  XdndSelection(const XdndSelection&) = delete;
  XdndSelection& operator=(const XdndSelection&) = delete;

  // Asks the drag's owner for `target` and returns at once. True when the request went
  // out: `done` is then called exactly once, later, from the event loop, unless Cancel or
  // the next Request comes first. False without an X display; `done` is never called.
  bool Request(const std::string& target, std::chrono::milliseconds timeout, Done done);
  // Ends the pending request, if any, without calling its `done`; its answer is ignored.
  void Cancel();
  bool pending() const { return requestor_ != 0; }

 private:
  bool Connect();
  // Takes every event that has come, from the socket and from what xcb has queued while
  // it waited for a reply.
  void TakeEvents();
  void Finish(bool ok, const std::vector<std::uint8_t>& bytes);
  void Disconnect();
  std::uint32_t Atom(const std::string& name);

  struct Connection;
  std::unique_ptr<Connection> connection_;  // null until the first request, and without X
  bool tried_ = false;
  QSocketNotifier* notifier_ = nullptr;  // on the connection's socket
  QTimer timeout_;
  std::map<std::string, std::uint32_t> atoms_;
  // The window that the pending request's answer comes to, 0 when none is pending. A
  // window of its own per request: an answer to an earlier one cannot pass for it.
  std::uint32_t requestor_ = 0;
  Done done_;
};

}  // namespace pw
