/*
 * Wraps Linux sockets, poll and eventfd in helpers that turn errno values into small enums.
 * IpAddress values pass through SocketAddress on their way to bind or connect, and waiting goes
 * through Poll, which WaitReadable and WaitWritable call with one item. I/O is tried first and
 * waited for only after kWouldBlock, as SendAll does in its loop. A connect runs in order:
 * StartConnect, a wait for writability if it is in progress, then ConnectResult. The functions
 * keep no state between calls; only WakeEvent holds a descriptor of its own.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace pw::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll, -1 for no limit, never below 0.
int RemainingMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  // Rounded up, so that 0.4 ms left becomes a 1 ms wait rather than a run of zero-length polls
  // until the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  // poll takes an int; a longer wait is cut here and continued by the loop in Poll.
  if (left.count() > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(left.count());
}

// A socket address for `address` and `port`, and its length.
socklen_t SocketAddress(const IpAddress& address, int port, sockaddr_storage* storage) {
  *storage = sockaddr_storage{};
  if (address.v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    // The bytes are in network order already and are copied as they are; only the port needs
    // htons.
    std::memcpy(&in6->sin6_addr, address.bytes.data(), 16);
    return sizeof(sockaddr_in6);
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(storage);
  in4->sin_family = AF_INET;
  in4->sin_port = htons(static_cast<std::uint16_t>(port));
  std::memcpy(&in4->sin_addr, address.bytes.data(), 4);
  return sizeof(sockaddr_in);
}

// Asks the kernel which port the socket got, since a bind to port 0 leaves the choice to it.
// Returns host byte order, or -1.
int BoundPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

// Makes and binds a socket of the address's family. A null `port` or a 0 in it asks for an
// ephemeral port; the port bound is written back only on success. The caller owns the descriptor
// returned.
int BindAddress(int type, const IpAddress& ip, int* port) {
  const bool v6 = ip.v6;
  const int fd = socket(v6 ? AF_INET6 : AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Has to be set before bind, as Linux refuses the change on a bound socket.
  if (v6) {
    const int only = 1;  // ::1 alone, never the IPv4 side of the port
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof(only));
  }
  sockaddr_storage address{};
  const socklen_t length = SocketAddress(ip, port != nullptr ? *port : 0, &address);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  const int bound = BoundPort(fd);
  if (bound < 0) {
    close(fd);
    return -1;
  }
  if (port != nullptr) *port = bound;
  return fd;
}

// Shared by StartConnect, which passes errno, and ConnectResult, which passes SO_ERROR. It has no
// case for 0, so callers rule out success first.
ConnectError ConnectErrorOf(int error) {
  switch (error) {
    case ECONNREFUSED:
      return ConnectError::kRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
      return ConnectError::kUnreachable;
    case ETIMEDOUT:
      return ConnectError::kTimedOut;
    default:
      return ConnectError::kOther;
  }
}

bool IsReset(int error) { return error == ECONNRESET || error == EPIPE || error == ECONNABORTED; }

}  // namespace

WaitResult Poll(std::span<PollItem> items, int wake_fd, std::chrono::milliseconds timeout) {
  // A check waits on one socket and the wake-up at a time: no allocation for that.
  constexpr std::size_t kInPlace = 4;
  pollfd in_place[kInPlace];
  std::vector<pollfd> allocated;
  // Up to three items with a wake-up, or four without, fit in the array on the stack.
  const std::size_t count = items.size() + (wake_fd >= 0 ? 1 : 0);
  if (count > kInPlace) allocated.resize(count);
  pollfd* const fds = count > kInPlace ? allocated.data() : in_place;
  std::size_t slot = 0;
  if (wake_fd >= 0) fds[slot++] = {wake_fd, POLLIN, 0};
  // 1 with a wake-up and 0 without: item i is always at fds[first_item + i].
  const std::size_t first_item = slot;
  for (const PollItem& item : items) {
    short events = 0;
    if (item.want_read) events |= POLLIN;
    if (item.want_write) events |= POLLOUT;
    // A skipped item still takes a slot, so that slots and items line up; poll ignores
    // negative descriptors.
    fds[slot++] = {item.fd >= 0 ? item.fd : -1, events, 0};
  }
  // Cleared before the wait, so a timed-out or cancelled Poll leaves no readiness from an earlier
  // one.
  for (PollItem& item : items) item.readable = item.writable = false;

  // The deadline is fixed once, so interruptions do not lengthen the wait: 500 ms interrupted
  // after 200 goes on for 300.
  const bool limited = timeout.count() >= 0;
  const Clock::time_point deadline = limited ? Clock::now() + timeout : Clock::time_point{};
  for (;;) {
    const int ready = poll(fds, count, RemainingMs(limited, deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    if (ready == 0) {
      if (limited && Clock::now() < deadline) continue;  // woke early; wait the rest
      return WaitResult::kTimedOut;
    }
    break;
  }
  // Any event on the wake-up ends the wait, errors included, and the items' flags stay false even
  // if some were ready.
  if (wake_fd >= 0 && fds[0].revents != 0) return WaitResult::kCancelled;
  bool any = false;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const short revents = fds[first_item + i].revents;
    if (revents == 0 || items[i].fd < 0) continue;
    if (revents & POLLNVAL) return WaitResult::kFailed;
    const bool trouble = (revents & (POLLERR | POLLHUP)) != 0;
    items[i].readable = (revents & POLLIN) != 0 || trouble;
    items[i].writable = (revents & POLLOUT) != 0 || trouble;
    any = any || items[i].readable || items[i].writable;
  }
  // kReady thus guarantees at least one flagged item.
  return any ? WaitResult::kReady : WaitResult::kFailed;
}

// A negative `fd` is skipped by Poll, so this then waits for the wake-up or the time-out alone.
// kReady may also mean an error or a hang-up, which the next receive reports.
WaitResult WaitReadable(int fd, int wake_fd, std::chrono::milliseconds timeout) {
  PollItem item{fd, true, false};
  return Poll(std::span(&item, 1), wake_fd, timeout);
}

WaitResult WaitWritable(int fd, int wake_fd, std::chrono::milliseconds timeout) {
  PollItem item{fd, false, true};
  return Poll(std::span(&item, 1), wake_fd, timeout);
}

WakeEvent::~WakeEvent() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

bool WakeEvent::Create() {
  if (fd_.load() >= 0) return true;
  // Non-blocking, so that Drain returns at once when nothing was signalled.
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return false;
  fd_.store(fd);
  return true;
}

void WakeEvent::Signal() {
  const int fd = fd_.load();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // EAGAIN means the counter is already non-zero, which is all a waiter needs.
  while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void WakeEvent::Drain() {
  const int fd = fd_.load();
  if (fd < 0) return;
  std::uint64_t value = 0;
  // One read takes the whole counter and sets it to zero, however many signals were added up in
  // it.
  while (read(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

IpAddress LoopbackIp(bool v6) {
  IpAddress address;
  address.v6 = v6;
  if (v6) {
    address.bytes[15] = 1;
  } else {
    address.bytes[0] = 127;
    address.bytes[3] = 1;
  }
  return address;
}

std::string FormatIpAddress(const IpAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text) ==
      nullptr) {
    return {};
  }
  return text;
}

// The socket is neither bound nor connected. `v6` must match the address later given to
// StartConnect.
int CreateStreamSocket(bool v6) {
  return socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int CreateLoopbackDatagramSocket(int* port) {
  *port = 0;
  return BindAddress(SOCK_DGRAM, LoopbackIp(false), port);
}

int CreateLoopbackListener(int backlog, int* port, bool v6) {
  return CreateListener(LoopbackIp(v6), backlog, port);
}

int CreateListener(const IpAddress& address, int backlog, int* port) {
  const int fd = BindAddress(SOCK_STREAM, address, port);
  if (fd < 0) return -1;
  // `*port` has been overwritten by now, so after a failure here only the return value tells that
  // nothing listens.
  if (listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AcceptConnection(int listener) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

bool CreateStreamPair(int* first, int* second) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
  *first = fds[0];
  *second = fds[1];
  return true;
}

bool SetNonBlocking(int fd) {
  // The current flags are read first because F_SETFL replaces the whole set.
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool ParseDottedAddress(const std::string& host, std::uint32_t* address) {
  // The C functions stop at a NUL; what follows it must not ride along unchecked.
  if (host.find('\0') != std::string::npos) return false;
  const in_addr_t parsed = inet_addr(host.c_str());
  if (parsed == INADDR_NONE) return false;
  *address = parsed;
  return true;
}

bool ParseIpAddress(const std::string& host, IpAddress* address) {
  std::uint32_t v4 = 0;
  if (ParseDottedAddress(host, &v4)) {
    *address = IpAddress{};
    std::memcpy(address->bytes.data(), &v4, 4);
    return true;
  }
  // Parsed into a local, so `*address` is unchanged when the text is neither form.
  IpAddress v6;
  v6.v6 = true;
  if (host.find('\0') != std::string::npos ||
      inet_pton(AF_INET6, host.c_str(), v6.bytes.data()) != 1) {
    return false;
  }
  *address = v6;
  return true;
}

ConnectStart StartConnect(int fd, const IpAddress& address, int port, ConnectError* error) {
  sockaddr_storage target{};
  const socklen_t length = SocketAddress(address, port, &target);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), length) == 0) {
    return ConnectStart::kConnected;
  }
  // An interrupted connect goes on in the background, like one in progress.
  if (errno == EINPROGRESS || errno == EINTR) return ConnectStart::kInProgress;
  if (error != nullptr) *error = ConnectErrorOf(errno);
  return ConnectStart::kFailed;
}

ConnectError ConnectResult(int fd) {
  int error = 0;
  socklen_t length = sizeof(error);
  // Reading SO_ERROR also clears it, so a second call after a failure can return kNone: keep the
  // first result.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return ConnectError::kOther;
  return error == 0 ? ConnectError::kNone : ConnectErrorOf(error);
}

bool ConnectedAlready(int fd) {
  tcp_info info{};
  socklen_t length = sizeof(info);
  // The kernel may fill in less than the whole struct, so the length must show that the state was
  // written. A connection the peer has already closed is past TCP_ESTABLISHED and gives false.
  return getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
         length >= sizeof(info.tcpi_state) && info.tcpi_state == TCP_ESTABLISHED;
}

IoResult SendSome(int fd, const void* data, std::size_t size, std::size_t* count) {
  for (;;) {
    // MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE, which would end the
    // process by default.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      *count = static_cast<std::size_t>(sent);
      // Nothing sent from a non-empty buffer counts as kWouldBlock, so SendAll waits instead of
      // spinning.
      return sent > 0 || size == 0 ? IoResult::kDone : IoResult::kWouldBlock;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kWouldBlock;
    return IsReset(errno) ? IoResult::kReset : IoResult::kFailed;
  }
}

IoResult ReceiveSome(int fd, void* buffer, std::size_t size, std::size_t* count) {
  for (;;) {
    const ssize_t received = recv(fd, buffer, size, 0);
    if (received > 0) {
      *count = static_cast<std::size_t>(received);
      return IoResult::kDone;
    }
    // A `size` of 0 also ends up here, so the buffer must not be empty.
    if (received == 0) return IoResult::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kWouldBlock;
    return IsReset(errno) ? IoResult::kReset : IoResult::kFailed;
  }
}

IoResult ReceiveDatagram(int fd, void* buffer, std::size_t size, std::size_t* count,
                         DatagramPeer* from) {
  static_assert(sizeof(sockaddr_storage) <= sizeof(from->address));
  for (;;) {
    // recvfrom overwrites the length, so each try starts with the full capacity.
    socklen_t length = sizeof(sockaddr_storage);
    const ssize_t received =
        recvfrom(fd, buffer, size, 0, reinterpret_cast<sockaddr*>(from->address.data()), &length);
    // Unlike on a stream, 0 is a valid result: an empty datagram is kDone with a count of 0.
    if (received >= 0) {
      *count = static_cast<std::size_t>(received);
      from->length = length;
      return IoResult::kDone;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kWouldBlock;
    return IoResult::kFailed;
  }
}

bool SendDatagram(int fd, const void* data, std::size_t size, const DatagramPeer& to) {
  for (;;) {
    const ssize_t sent = sendto(fd, data, size, MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(to.address.data()), to.length);
    if (sent >= 0) return static_cast<std::size_t>(sent) == size;
    if (errno != EINTR) return false;
  }
}

// The time-out starts anew at each wait, so a slow peer can stretch the total far beyond it.
// `wake_fd` is looked at only when the socket is full. After any result but kReady, part of `data`
// may have been sent, and how much is not reported.
WaitResult SendAll(int fd, std::string_view data, int wake_fd, std::chrono::milliseconds timeout) {
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t count = 0;
    switch (SendSome(fd, data.data() + done, data.size() - done, &count)) {
      case IoResult::kDone:
        done += count;
        break;
      case IoResult::kWouldBlock: {
        const WaitResult waited = WaitWritable(fd, wake_fd, timeout);
        if (waited != WaitResult::kReady) return waited;
        break;
      }
      case IoResult::kClosed:
      case IoResult::kReset:
      case IoResult::kFailed:
        return WaitResult::kFailed;
    }
  }
  return WaitResult::kReady;
}

// Closes the sending half only: the peer reads end of stream after the data, while receiving here
// goes on.
void ShutdownWrite(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_WR);
}

void CloseDescriptor(int fd) {
  // Linux frees the descriptor even when close reports EINTR, so no retry.
  if (fd >= 0) close(fd);
}

void ResetDescriptor(int fd) {
  if (fd < 0) return;
  const linger abort{1, 0};  // a zero linger time makes close send a reset
  // Must come before close, which then discards unsent data.
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  close(fd);
}

}  // namespace pw::platform
