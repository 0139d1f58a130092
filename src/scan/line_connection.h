#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/unavailable_reason.h"

namespace pw {

namespace platform {
class WakeEvent;
}

// One blocking TCP connection of one fetch: connects to a host given by name or address
// (IPv4 or IPv6), sends a request whole, and hands back the response a line at a time through a
// 4096-byte buffer. Every wait (lookup, connect, send, receive) polls the socket together
// with a wake-up descriptor, so CancelBlockingCall from another thread ends it at once.
// A connect that has not completed in kConnectTimeout, or a receive that has waited
// kReceiveTimeout without a byte, fails like a refused connect or a failed receive. A name
// lookup has kConnectTimeout of its own, and each wait of a send kReceiveTimeout.
// After StartTls the same reads and writes go through a TLS session, with the same waits.
// SetLimits bounds all of it by the check's deadline and byte budget on top.
//
// Only the thread that constructed it calls its operations, except CancelBlockingCall,
// which any thread may call while the object lives.
class LineConnection {
 public:
  static constexpr int kEndOfData = -1;
  static constexpr std::size_t kBufferSize = 4096;
  static constexpr std::chrono::milliseconds kConnectTimeout{30'000};
  static constexpr std::chrono::milliseconds kReceiveTimeout{60'000};
  // A host's next address is tried when the attempts before it have not connected within
  // this long, while they go on (the Happy Eyeballs idea).
  static constexpr std::chrono::milliseconds kAttemptDelay{250};

  // With `shared_wake`, the connection waits on that wake-up descriptor instead of one of
  // its own: a worker's connections, one after another, share one that outlives them all
  // (no descriptor made and closed per page). A cancel leaves it signalled for good.
  explicit LineConnection(platform::WakeEvent* shared_wake = nullptr);
  ~LineConnection();
  LineConnection(const LineConnection&) = delete;
  LineConnection& operator=(const LineConnection&) = delete;

  // Makes the connection ready to connect: its wake-up descriptor. False when that fails.
  bool Create();
  // A dotted IPv4 address or an IPv6 address (no brackets) connects without a lookup; a
  // name is looked up first, both families. The addresses are tried in the resolver's
  // order, each next one once those before it have failed or have had kAttemptDelay; the
  // first to connect wins and the others are dropped, all within kConnectTimeout. False
  // when the lookup or every connect fails, times out or is cancelled (Failure says why).
  bool ConnectByName(const std::string& host, int port);
  // After a successful ConnectByName: a TLS session with `host`, whose certificate must
  // verify against the system's trust store and name `host` (see platform::TlsSession).
  // False when the handshake fails, is cancelled or has not completed within
  // kConnectTimeout, or when bytes received before it wait unread; the socket is then
  // closed. Every later SendString and ReadChar goes through the session; the peer's
  // close_notify or a cut stream is the end of the data.
  bool StartTls(const std::string& host);
  // Why StartTls failed, in OpenSSL's words ("handshake: certificate has expired");
  // empty when it has not failed, or failed by a cancel, a time-out or before the
  // handshake began.
  const std::string& TlsError() const;
  // The limits of the check that this connection serves: no wait lasts past `deadline`,
  // and once `max_bytes` have been received the data ends. Either ends the data, with
  // Failure() kTimeLimit or kSizeLimit. Before the first operation that they are to bound.
  void SetLimits(std::chrono::steady_clock::time_point deadline, std::uint64_t max_bytes);
  // Bytes received so far, TLS records included.
  std::uint64_t BytesReceived() const;
  // Why the last operation that failed failed (the lookup, the connect, the handshake, a
  // send, a receive that ended the data other than by the peer's close); kNone when none
  // has, or when it was cancelled.
  UnavailableReason Failure() const;
  // Sends every byte of `text`. True when the whole text was sent. A send that fails
  // reports the receive reasons (kReceiveTimedOut, kReceiveFailed, kConnectionReset): the
  // request and its answer are one exchange. Over TLS a write that cannot go on sets none;
  // the receive after it meets the cause.
  bool SendString(std::string_view text);
  // The next byte (0 to 255), or kEndOfData once the peer has closed or a receive has
  // failed; the socket is then closed.
  int ReadChar();
  // The next ReadChar returns `byte`. One byte at most.
  void PutBack(int byte);
  // The next line without its line end. CR LF, LF CR, CR CR and LF LF each end one line;
  // a single CR or LF does too. No length limit but `limit`: a longer line comes back cut
  // at `limit` bytes, its rest left for the next call. Empty at the end of the data.
  std::string ReadLine(std::size_t limit = std::string::npos);
  // Passes over the next `count` bytes, fewer when the data ends first; how many it passed.
  std::uint64_t Skip(std::uint64_t count);
  // True once the socket has been closed (after end of data or a failure).
  bool IsClosed() const;
  // Bytes handed out so far by ReadChar, ReadLine and Skip (a byte put back not counted):
  // the offset, in the received bytes, of the next byte to read.
  std::uint64_t BytesConsumed() const;
  // From now on every byte received is appended to `sink` as well, read or not yet (the
  // buffer reads ahead); null stops it. `sink` must outlive the recording.
  void RecordInto(std::string* sink);
  // From now on no receive waits longer than `timeout` without a byte (kReceiveTimedOut),
  // when that is shorter than the usual wait.
  void ShortenReceiveWait(std::chrono::milliseconds timeout);
  // Ends the wait in progress, and every later wait of this connection, with a failure.
  // Any thread.
  void CancelBlockingCall();

  // Time-outs and name servers for tests; 0 ms keeps the default. The servers are a
  // comma-separated "host:port" list in c-ares's form; empty uses the system's.
  static void SetTimeoutsForTesting(std::chrono::milliseconds connect,
                                    std::chrono::milliseconds receive);
  static void SetNameServersForTesting(const std::string& servers);
  // In place of Create and ConnectByName: takes over `fd`, an already connected stream
  // descriptor (one end of a socket pair), and creates the wake-up descriptor.
  bool AdoptForTesting(int fd);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pw
