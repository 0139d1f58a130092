#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pw::platform {

// Thin wrappers over the POSIX socket calls. Descriptors are plain ints, -1 meaning none;
// every socket made here is non-blocking and close-on-exec. EINTR is retried inside.

// How a wait ended. kCancelled: the wake-up descriptor became readable.
enum class WaitResult { kReady, kTimedOut, kCancelled, kFailed };

// A negative time-out waits without a limit.
inline constexpr std::chrono::milliseconds kNoTimeout{-1};

// One descriptor of a Poll: what to wait for, and (out) what it is ready for. A hang-up or
// an error counts as readable and writable, so that the next call on it reports it.
struct PollItem {
  int fd = -1;
  bool want_read = false;
  bool want_write = false;
  bool readable = false;
  bool writable = false;
};

// Waits until an item is ready (kReady), `wake_fd` is readable (kCancelled, checked first),
// or `timeout` has passed. `wake_fd` -1: no wake-up. Items with fd -1 are skipped.
WaitResult Poll(std::span<PollItem> items, int wake_fd, std::chrono::milliseconds timeout);
WaitResult WaitReadable(int fd, int wake_fd, std::chrono::milliseconds timeout);
WaitResult WaitWritable(int fd, int wake_fd, std::chrono::milliseconds timeout);

// A wake-up descriptor (an eventfd) that other threads signal to end a Poll. It stays
// readable once signalled until Drain, so every later wait on it ends at once too.
// Signal may be called from any thread while the object lives.
class WakeEvent {
 public:
  WakeEvent() = default;
  ~WakeEvent();
  WakeEvent(const WakeEvent&) = delete;
  WakeEvent& operator=(const WakeEvent&) = delete;

  bool Create();  // false when the eventfd cannot be made
  void Signal();  // any thread; does nothing before Create
  void Drain();   // makes it unreadable again; the owner only
  int fd() const { return fd_.load(); }

 private:
  std::atomic<int> fd_{-1};  // read by signalling threads, so atomic
};

// An IPv4 or IPv6 address, its bytes in network order (the first four for IPv4).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};
  bool operator==(const IpAddress&) const = default;
};
// The loopback address of either family: 127.0.0.1 or ::1.
IpAddress LoopbackIp(bool v6);
// An address as text: "127.0.0.1", "::1" (no brackets).
std::string FormatIpAddress(const IpAddress& address);

// An IPv4 stream socket, or an IPv6 one; -1 when it cannot be made.
int CreateStreamSocket(bool v6 = false);
// A datagram socket bound to 127.0.0.1 on an ephemeral port, or -1.
int CreateLoopbackDatagramSocket(int* port);
// A stream socket listening on 127.0.0.1 (or ::1, for IPv6 only) on `*port`, or on an
// ephemeral port when it is 0; the port it listens on goes back into `*port`. -1 when
// it cannot listen there.
int CreateLoopbackListener(int backlog, int* port, bool v6 = false);
// The same on `address` (another of this computer's, such as 127.0.0.2).
int CreateListener(const IpAddress& address, int backlog, int* port);
// A connection waiting on `listener` (made non-blocking), or -1 when none waits.
int AcceptConnection(int listener);
// A connected pair of local stream sockets, both non-blocking.
bool CreateStreamPair(int* first, int* second);
// Makes an adopted descriptor non-blocking.
bool SetNonBlocking(int fd);

// What inet_addr makes of `host`; false for INADDR_NONE (which is how a name is told from
// a dotted address).
bool ParseDottedAddress(const std::string& host, std::uint32_t* address);
// A dotted IPv4 address in any form inet_addr takes ("127.0.0.1", "127.1"), or an IPv6
// address in the form inet_pton takes ("::1", no brackets). False for anything else.
bool ParseIpAddress(const std::string& host, IpAddress* address);

// Why a connect failed: refused (nothing listens), unreachable (no route to the host or
// network), timed out (by the system), or something else.
enum class ConnectError { kNone, kRefused, kUnreachable, kTimedOut, kOther };

enum class ConnectStart { kConnected, kInProgress, kFailed };
// kFailed stores its reason in `*error` when that is not null.
ConnectStart StartConnect(int fd, const IpAddress& address, int port,
                          ConnectError* error = nullptr);
// After the socket of an in-progress connect has become writable: kNone when it connected.
ConnectError ConnectResult(int fd);
// Whether a connect that StartConnect left in progress has already completed, without
// waiting. On loopback it usually has by the time connect returns. False when it is still
// under way or failed: a poll for writing, then ConnectResult, tells which.
bool ConnectedAlready(int fd);
inline bool ConnectSucceeded(int fd) { return ConnectResult(fd) == ConnectError::kNone; }

// kDone: `*count` (> 0) bytes moved. kClosed: the peer closed (receive only). kReset: the
// peer reset the connection (ECONNRESET, EPIPE); kFailed: any other error.
enum class IoResult { kDone, kWouldBlock, kClosed, kReset, kFailed };
IoResult SendSome(int fd, const void* data, std::size_t size, std::size_t* count);
IoResult ReceiveSome(int fd, void* buffer, std::size_t size, std::size_t* count);
// Where a datagram came from, kept to answer it.
struct DatagramPeer {
  std::array<std::uint8_t, 128> address{};  // a sockaddr_storage's bytes
  std::uint32_t length = 0;
};
// One datagram of at most `size` bytes (the rest of a longer one is dropped).
IoResult ReceiveDatagram(int fd, void* buffer, std::size_t size, std::size_t* count,
                         DatagramPeer* from);
// Sends one datagram to `to`; false when it could not be sent.
bool SendDatagram(int fd, const void* data, std::size_t size, const DatagramPeer& to);

// Sends all of `data`, waiting for writability between partial sends; each wait is bounded
// by `timeout` and ended by `wake_fd`. kReady when all was sent.
WaitResult SendAll(int fd, std::string_view data, int wake_fd, std::chrono::milliseconds timeout);

void ShutdownWrite(int fd);
void CloseDescriptor(int fd);
// Closes a connected socket with a reset (RST) rather than an orderly close.
void ResetDescriptor(int fd);

}  // namespace pw::platform
