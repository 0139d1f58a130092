#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace pw::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` for poll, -1 for no limit, never below 0.
int RemainingMs(bool limited, Clock::time_point deadline) {
  if (!limited) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  if (left.count() > 0x7fffffff) return 0x7fffffff;
  return static_cast<int>(left.count());
}

sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int BoundPort(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

int BindLoopback(int type, int* port) {
  const int fd = socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in address = LoopbackAddress(0);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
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
  std::vector<pollfd> fds;
  fds.reserve(items.size() + 1);
  if (wake_fd >= 0) fds.push_back({wake_fd, POLLIN, 0});
  const std::size_t first_item = fds.size();
  for (const PollItem& item : items) {
    short events = 0;
    if (item.want_read) events |= POLLIN;
    if (item.want_write) events |= POLLOUT;
    // A skipped item still takes a slot, so that slots and items line up; poll ignores
    // negative descriptors.
    fds.push_back({item.fd >= 0 ? item.fd : -1, events, 0});
  }
  for (PollItem& item : items) item.readable = item.writable = false;

  const bool limited = timeout.count() >= 0;
  const Clock::time_point deadline = limited ? Clock::now() + timeout : Clock::time_point{};
  for (;;) {
    const int ready = poll(fds.data(), fds.size(), RemainingMs(limited, deadline));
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
  return any ? WaitResult::kReady : WaitResult::kFailed;
}

WaitResult WaitReadable(int fd, int wake_fd, std::chrono::milliseconds timeout) {
  PollItem item{fd, true, false};
  return Poll(std::span(&item, 1), wake_fd, timeout);
}

WaitResult WaitWritable(int fd, int wake_fd, std::chrono::milliseconds timeout) {
  PollItem item{fd, false, true};
  return Poll(std::span(&item, 1), wake_fd, timeout);
}

WakePipe::~WakePipe() {
  const int fd = fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

bool WakePipe::Create() {
  if (fd_.load() >= 0) return true;
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return false;
  fd_.store(fd);
  return true;
}

void WakePipe::Signal() {
  const int fd = fd_.load();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  // EAGAIN means the counter is already non-zero, which is all a waiter needs.
  while (write(fd, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void WakePipe::Drain() {
  const int fd = fd_.load();
  if (fd < 0) return;
  std::uint64_t value = 0;
  while (read(fd, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

int CreateStreamSocket() { return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

int CreateLoopbackDatagramSocket(int* port) { return BindLoopback(SOCK_DGRAM, port); }

int CreateLoopbackListener(int backlog, int* port) {
  const int fd = BindLoopback(SOCK_STREAM, port);
  if (fd < 0) return -1;
  if (listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int AcceptConnection(int listener) {
  for (;;) {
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
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool ParseDottedAddress(const std::string& host, std::uint32_t* address) {
  const in_addr_t parsed = inet_addr(host.c_str());
  if (parsed == INADDR_NONE) return false;
  *address = parsed;
  return true;
}

ConnectStart StartConnect(int fd, std::uint32_t address, int port, ConnectError* error) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = address;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) {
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
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return ConnectError::kOther;
  return error == 0 ? ConnectError::kNone : ConnectErrorOf(error);
}

IoResult SendSome(int fd, const void* data, std::size_t size, std::size_t* count) {
  for (;;) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent >= 0) {
      *count = static_cast<std::size_t>(sent);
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
    if (received == 0) return IoResult::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult::kWouldBlock;
    return IsReset(errno) ? IoResult::kReset : IoResult::kFailed;
  }
}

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
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  close(fd);
}

}  // namespace pw::platform
