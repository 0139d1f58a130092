#include "scan/line_connection.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/name_lookup.h"
#include "platform/net.h"
#include "platform/tls.h"

namespace pw {

namespace {

// 0 means the default. Atomic because tests set them while other threads read them.
std::atomic<std::int64_t> connect_timeout_ms{0};
std::atomic<std::int64_t> receive_timeout_ms{0};

std::mutex name_servers_mutex;
std::string name_servers;  // Guarded by name_servers_mutex.

std::chrono::milliseconds Effective(const std::atomic<std::int64_t>& setting,
                                    std::chrono::milliseconds fallback) {
  const std::int64_t ms = setting.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : fallback;
}

}  // namespace

namespace {

UnavailableReason ConnectReason(platform::ConnectError error) {
  switch (error) {
    case platform::ConnectError::kNone:
      break;
    case platform::ConnectError::kRefused:
      return UnavailableReason::kConnectionRefused;
    case platform::ConnectError::kUnreachable:
      return UnavailableReason::kUnreachable;
    case platform::ConnectError::kTimedOut:
      return UnavailableReason::kConnectTimedOut;
    case platform::ConnectError::kOther:
      return UnavailableReason::kConnectFailed;
  }
  return UnavailableReason::kNone;
}

UnavailableReason HandshakeReason(platform::TlsFailure failure) {
  switch (failure) {
    case platform::TlsFailure::kCertificateExpired:
      return UnavailableReason::kCertificateExpired;
    case platform::TlsFailure::kCertificateNotYetValid:
      return UnavailableReason::kCertificateNotYetValid;
    case platform::TlsFailure::kCertificateUntrusted:
      return UnavailableReason::kCertificateUntrusted;
    case platform::TlsFailure::kCertificateWrongHost:
      return UnavailableReason::kCertificateWrongHost;
    case platform::TlsFailure::kCertificateInvalid:
      return UnavailableReason::kCertificateInvalid;
    case platform::TlsFailure::kReset:
      return UnavailableReason::kConnectionReset;
    case platform::TlsFailure::kNone:
    case platform::TlsFailure::kProtocol:
      break;
  }
  return UnavailableReason::kTlsHandshakeFailed;
}

}  // namespace

struct LineConnection::Impl {
  using Clock = std::chrono::steady_clock;

  // Every wait ends when the connection is cancelled: the flag covers a cancel that came
  // before the wake-up descriptor existed, the descriptor one that comes during a wait.
  bool Cancelled() const { return cancelled.load(); }
  // Fills the buffer with the next bytes. False on failure, time-out, cancel, close or a
  // limit of the check.
  bool Receive();
  bool ReceiveTls(std::chrono::milliseconds timeout);
  bool SendTls(std::string_view text, std::chrono::milliseconds timeout);
  // Waits until the socket is readable (or writable), for `timeout` at most and never past
  // the deadline. False on cancel, time-out or failure, which goes into `failure`:
  // `timed_out` or kTimeLimit for a time-out, `failed` for a failed wait.
  bool Wait(bool write, std::chrono::milliseconds timeout, UnavailableReason timed_out,
            UnavailableReason failed) {
    bool by_deadline = false;
    const auto bounded = Bound(timeout, &by_deadline);
    const platform::WaitResult waited = write ? platform::WaitWritable(fd, wake->fd(), bounded)
                                              : platform::WaitReadable(fd, wake->fd(), bounded);
    switch (waited) {
      case platform::WaitResult::kReady:
        return true;
      case platform::WaitResult::kTimedOut:
        failure = by_deadline ? UnavailableReason::kTimeLimit : timed_out;
        break;
      case platform::WaitResult::kCancelled:
        failure = UnavailableReason::kNone;
        break;
      case platform::WaitResult::kFailed:
        failure = failed;
        break;
    }
    return false;
  }
  // Waits for what a TLS step asked for.
  bool WaitFor(platform::TlsResult step, std::chrono::milliseconds timeout,
               UnavailableReason timed_out, UnavailableReason failed) {
    return Wait(step == platform::TlsResult::kWantWrite, timeout, timed_out, failed);
  }
  // `timeout`, cut to what is left before the deadline; `*by_deadline` tells when it was.
  std::chrono::milliseconds Bound(std::chrono::milliseconds timeout, bool* by_deadline) const {
    *by_deadline = false;
    if (deadline == Clock::time_point::max()) return timeout;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (timeout.count() >= 0 && timeout <= left) return timeout;
    *by_deadline = true;
    return left;
  }
  // Connects to the first of `addresses` that answers on `port`; see ConnectByName.
  bool ConnectAny(const std::vector<platform::IpAddress>& addresses, int port,
                  std::chrono::milliseconds timeout);
  void Close() {
    tls.reset();  // its BIO refers to the descriptor
    platform::CloseDescriptor(fd);
    fd = -1;
    open = false;
  }

  bool open = false;                          // from Create until closed
  int fd = -1;                                // the connected socket, or -1
  std::unique_ptr<platform::TlsSession> tls;  // after StartTls, until closed
  std::string tls_error;
  UnavailableReason failure = UnavailableReason::kNone;
  Clock::time_point deadline = Clock::time_point::max();
  std::uint64_t max_bytes = UINT64_MAX;
  std::uint64_t received = 0;
  platform::WakePipe own_wake;
  platform::WakePipe* wake = &own_wake;  // own_wake, or the one shared with the connection
  std::atomic<bool> cancelled{false};
  std::string name_servers;  // taken at construction
  std::unique_ptr<unsigned char[]> buffer{new unsigned char[kBufferSize]};
  std::size_t buffer_size = kBufferSize;
  std::size_t in_buffer = 0;
  std::size_t position = 0;
  bool pushed_back = false;
  int pushed_byte = 0;
  bool answer_pending = false;  // a request went out and nothing has been read since
};

bool LineConnection::Impl::ConnectAny(const std::vector<platform::IpAddress>& addresses, int port,
                                      std::chrono::milliseconds timeout) {
  bool by_deadline = false;
  const Clock::time_point end = Clock::now() + Bound(timeout, &by_deadline);
  std::vector<int> attempts;  // sockets whose connect is under way, the oldest first
  const auto drop_all = [&attempts] {
    for (const int attempt : attempts) platform::CloseDescriptor(attempt);
    attempts.clear();
  };
  std::size_t next = 0;
  Clock::time_point next_start = Clock::now();
  UnavailableReason last = UnavailableReason::kConnectFailed;
  std::vector<platform::PollItem> items;
  for (;;) {
    Clock::time_point now = Clock::now();
    // The next address gets its turn when the attempts under way have had kAttemptDelay,
    // or at once when none is under way (the last one failed).
    while (next < addresses.size() && (attempts.empty() || now >= next_start)) {
      const platform::IpAddress& address = addresses[next++];
      const int attempt = platform::CreateStreamSocket(address.v6);
      if (attempt < 0) continue;
      platform::ConnectError error = platform::ConnectError::kOther;
      switch (platform::StartConnect(attempt, address, port, &error)) {
        case platform::ConnectStart::kConnected:
          drop_all();
          fd = attempt;
          return true;
        case platform::ConnectStart::kFailed:
          platform::CloseDescriptor(attempt);
          last = ConnectReason(error);
          continue;
        case platform::ConnectStart::kInProgress:
          if (platform::ConnectedAlready(attempt)) {  // spares a poll on loopback
            drop_all();
            fd = attempt;
            return true;
          }
          attempts.push_back(attempt);
          next_start = now + kAttemptDelay;
          break;
      }
      break;
    }
    if (attempts.empty()) {
      failure = last;
      return false;
    }
    now = Clock::now();
    if (now >= end) {
      drop_all();
      failure = by_deadline ? UnavailableReason::kTimeLimit : UnavailableReason::kConnectTimedOut;
      return false;
    }
    Clock::time_point wake_at = end;
    if (next < addresses.size() && next_start < wake_at) wake_at = next_start;
    items.clear();
    for (const int attempt : attempts) items.push_back({attempt, false, true});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now);
    switch (platform::Poll(items, wake->fd(), std::max(wait, std::chrono::milliseconds(0)))) {
      case platform::WaitResult::kTimedOut:
        continue;
      case platform::WaitResult::kCancelled:
        drop_all();
        failure = UnavailableReason::kNone;
        return false;
      case platform::WaitResult::kFailed:
        drop_all();
        failure = UnavailableReason::kConnectFailed;
        return false;
      case platform::WaitResult::kReady:
        break;
    }
    std::vector<int> still;
    for (const platform::PollItem& item : items) {
      if (!item.writable) {
        still.push_back(item.fd);
        continue;
      }
      const platform::ConnectError error = platform::ConnectResult(item.fd);
      if (error == platform::ConnectError::kNone && fd < 0) {
        fd = item.fd;  // the first to answer; the others go
        continue;
      }
      platform::CloseDescriptor(item.fd);
      if (error != platform::ConnectError::kNone) {
        last = ConnectReason(error);
        next_start = Clock::now();  // a failed attempt hands over at once
      }
    }
    attempts = std::move(still);
    if (fd >= 0) {
      drop_all();
      return true;
    }
  }
}

bool LineConnection::Impl::Receive() {
  if (fd < 0) return false;
  // The check's limits are tested at every refill: a server that keeps sending, however
  // slowly or fast, reaches one of them.
  if (Clock::now() >= deadline) {
    failure = UnavailableReason::kTimeLimit;
    return false;
  }
  if (received >= max_bytes) {
    failure = UnavailableReason::kSizeLimit;
    return false;
  }
  const auto timeout = Effective(receive_timeout_ms, kReceiveTimeout);
  if (tls) return ReceiveTls(timeout);
  const std::size_t ask =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, max_bytes - received));
  // Right after a request the answer is hardly ever there yet: wait first rather than try a
  // receive that would only report so.
  if (answer_pending) {
    answer_pending = false;
    if (Cancelled() || !Wait(false, timeout, UnavailableReason::kReceiveTimedOut,
                             UnavailableReason::kReceiveFailed)) {
      return false;
    }
  }
  for (;;) {
    std::size_t count = 0;
    switch (platform::ReceiveSome(fd, buffer.get(), ask, &count)) {
      case platform::IoResult::kDone:
        in_buffer = count;
        position = 0;
        received += count;
        return true;
      case platform::IoResult::kWouldBlock:
        if (Cancelled()) return false;
        if (!Wait(false, timeout, UnavailableReason::kReceiveTimedOut,
                  UnavailableReason::kReceiveFailed)) {
          return false;
        }
        break;
      case platform::IoResult::kClosed:
        return false;
      case platform::IoResult::kReset:
        failure = UnavailableReason::kConnectionReset;
        return false;
      case platform::IoResult::kFailed:
        failure = UnavailableReason::kReceiveFailed;
        return false;
    }
  }
}

bool LineConnection::Impl::ReceiveTls(std::chrono::milliseconds timeout) {
  // The record layer reads ahead of what it hands out, so the budget counts the bytes it
  // hands out; the socket's own reads are at most one record (16 KiB) past them.
  const std::size_t ask =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, max_bytes - received));
  for (;;) {
    std::size_t count = 0;
    const platform::TlsResult step = tls->Read(buffer.get(), ask, &count);
    switch (step) {
      case platform::TlsResult::kDone:
        in_buffer = count;
        position = 0;
        received += count;
        return true;
      case platform::TlsResult::kWantRead:
      case platform::TlsResult::kWantWrite:  // a renegotiation or key update may write
        if (Cancelled() || !WaitFor(step, timeout, UnavailableReason::kReceiveTimedOut,
                                    UnavailableReason::kReceiveFailed)) {
          return false;
        }
        break;
      case platform::TlsResult::kClosed:
        return false;
      case platform::TlsResult::kFailed:
        failure = tls->Failure() == platform::TlsFailure::kReset
                      ? UnavailableReason::kConnectionReset
                      : UnavailableReason::kReceiveFailed;
        return false;
    }
  }
}

bool LineConnection::Impl::SendTls(std::string_view text, std::chrono::milliseconds timeout) {
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t count = 0;
    const platform::TlsResult step = tls->Write(text.data() + done, text.size() - done, &count);
    switch (step) {
      case platform::TlsResult::kDone:
        done += count;
        break;
      case platform::TlsResult::kWantRead:
      case platform::TlsResult::kWantWrite:
        if (!WaitFor(step, timeout, UnavailableReason::kReceiveTimedOut,
                     UnavailableReason::kReceiveFailed)) {
          return false;
        }
        break;
      case platform::TlsResult::kClosed:
      case platform::TlsResult::kFailed:
        return false;
    }
  }
  return true;
}

LineConnection::LineConnection(platform::WakePipe* shared_wake) : impl_(std::make_unique<Impl>()) {
  if (shared_wake != nullptr) impl_->wake = shared_wake;
  std::lock_guard lock(name_servers_mutex);
  impl_->name_servers = name_servers;
}

LineConnection::~LineConnection() { impl_->Close(); }

bool LineConnection::Create() {
  if (impl_->open || impl_->fd >= 0) return false;
  // The sockets themselves come with the addresses to connect to, one family or the other.
  if (!impl_->wake->Create()) return false;
  impl_->open = true;
  return true;
}

bool LineConnection::AdoptForTesting(int fd) {
  if (impl_->open || fd < 0 || !impl_->wake->Create() || !platform::SetNonBlocking(fd)) {
    return false;
  }
  impl_->fd = fd;
  impl_->open = true;
  return true;
}

bool LineConnection::ConnectByName(const std::string& host, int port) {
  Impl& impl = *impl_;
  impl.failure = UnavailableReason::kNone;
  if (!impl.open || impl.fd >= 0) return false;
  // The port goes into 16 bits; a larger number would silently reach another port.
  if (port < 0 || port > 0xffff) {
    impl.failure = UnavailableReason::kUrlNotCheckable;
    return false;
  }
  const auto timeout = Effective(connect_timeout_ms, kConnectTimeout);
  std::vector<platform::IpAddress> addresses(1);
  if (!platform::ParseIpAddress(host, &addresses[0])) {
    if (impl.Cancelled()) return false;
    bool by_deadline = false;
    switch (platform::LookUpAddresses(host, impl.name_servers, impl.wake->fd(),
                                      impl.Bound(timeout, &by_deadline), &addresses)) {
      case platform::LookupResult::kFound:
        break;
      case platform::LookupResult::kNotFound:
        impl.failure = UnavailableReason::kNameNotFound;
        return false;
      case platform::LookupResult::kFailed:
        impl.failure = UnavailableReason::kNameLookupFailed;
        return false;
      case platform::LookupResult::kTimedOut:
        impl.failure =
            by_deadline ? UnavailableReason::kTimeLimit : UnavailableReason::kNameLookupTimedOut;
        return false;
      case platform::LookupResult::kCancelled:
        return false;
    }
  }
  if (impl.Cancelled()) return false;
  return impl.ConnectAny(addresses, port, timeout);
}

bool LineConnection::StartTls(const std::string& host) {
  Impl& impl = *impl_;
  impl.tls_error.clear();
  impl.failure = UnavailableReason::kNone;
  if (impl.fd < 0 || impl.tls || impl.Cancelled()) return false;
  // Bytes already read would be lost to the session, which reads the socket itself.
  if (impl.pushed_back || impl.position < impl.in_buffer) {
    impl.failure = UnavailableReason::kTlsHandshakeFailed;
    return false;
  }
  // The handshake as a whole is bounded, like a connect: a server that trickles bytes
  // cannot hold it longer.
  const auto handshake_deadline =
      std::chrono::steady_clock::now() + Effective(connect_timeout_ms, kConnectTimeout);
  auto session = std::make_unique<platform::TlsSession>();
  bool ok = session->StartClient(impl.fd, host);
  if (!ok) impl.failure = UnavailableReason::kTlsHandshakeFailed;
  while (ok) {
    const platform::TlsResult step = session->Handshake();
    if (step == platform::TlsResult::kDone) break;
    if (step != platform::TlsResult::kWantRead && step != platform::TlsResult::kWantWrite) {
      impl.tls_error = session->LastError();
      impl.failure = HandshakeReason(session->Failure());
      ok = false;
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        handshake_deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      impl.failure = UnavailableReason::kTlsHandshakeFailed;
      ok = false;
      break;
    }
    ok = !impl.Cancelled() && impl.WaitFor(step, left, UnavailableReason::kTlsHandshakeFailed,
                                           UnavailableReason::kTlsHandshakeFailed);
  }
  if (!ok) {
    session.reset();
    impl.Close();
    return false;
  }
  impl.tls = std::move(session);
  return true;
}

const std::string& LineConnection::TlsError() const { return impl_->tls_error; }

void LineConnection::SetLimits(std::chrono::steady_clock::time_point deadline,
                               std::uint64_t max_bytes) {
  impl_->deadline = deadline;
  impl_->max_bytes = max_bytes;
}

std::uint64_t LineConnection::BytesReceived() const { return impl_->received; }

UnavailableReason LineConnection::Failure() const { return impl_->failure; }

bool LineConnection::SendString(std::string_view text) {
  Impl& impl = *impl_;
  if (impl.fd < 0 || impl.Cancelled()) return false;
  const auto timeout = Effective(receive_timeout_ms, kReceiveTimeout);
  if (impl.tls) return impl.SendTls(text, timeout);
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t count = 0;
    switch (platform::SendSome(impl.fd, text.data() + done, text.size() - done, &count)) {
      case platform::IoResult::kDone:
        done += count;
        break;
      case platform::IoResult::kWouldBlock:
        if (!impl.Wait(true, timeout, UnavailableReason::kReceiveTimedOut,
                       UnavailableReason::kReceiveFailed)) {
          return false;
        }
        break;
      case platform::IoResult::kReset:
        impl.failure = UnavailableReason::kConnectionReset;
        return false;
      case platform::IoResult::kClosed:
      case platform::IoResult::kFailed:
        impl.failure = UnavailableReason::kReceiveFailed;
        return false;
    }
  }
  impl.answer_pending = true;
  return true;
}

int LineConnection::ReadChar() {
  if (impl_->pushed_back) {
    impl_->pushed_back = false;
    return impl_->pushed_byte;
  }
  if (impl_->position >= impl_->in_buffer) {
    if (!impl_->Receive()) {
      impl_->in_buffer = impl_->position = 0;
      impl_->Close();
      return kEndOfData;
    }
  }
  return impl_->buffer[impl_->position++];
}

void LineConnection::PutBack(int byte) {
  impl_->pushed_back = true;
  impl_->pushed_byte = byte;
}

std::string LineConnection::ReadLine(std::size_t limit) {
  // Runs of plain bytes are taken from the buffer in one piece; only a refill, a pushed-back
  // byte and the byte after a line end go through ReadChar.
  std::string line;
  for (;;) {
    if (line.size() >= limit) return line;
    int c = 0;
    Impl& in = *impl_;
    if (!in.pushed_back && in.position < in.in_buffer) {
      const unsigned char* begin = in.buffer.get() + in.position;
      const std::size_t room = std::min(in.in_buffer - in.position, limit - line.size());
      const unsigned char* end = begin + room;
      const unsigned char* stop = begin;
      while (stop < end && *stop != '\r' && *stop != '\n') ++stop;
      line.append(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(stop - begin));
      in.position += static_cast<std::size_t>(stop - begin);
      if (stop == end) continue;
      c = in.buffer[in.position++];
    } else {
      c = ReadChar();
      if (c == kEndOfData) return line;
      if (c != '\r' && c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
    }
    // A line end; the other half of a CR LF, LF CR, CR CR or LF LF pair goes with it.
    const int next = ReadChar();
    if (next != '\r' && next != '\n' && next != kEndOfData) PutBack(next);
    return line;
  }
}

bool LineConnection::IsClosed() const { return !impl_->open; }

void LineConnection::CancelBlockingCall() {
  impl_->cancelled.store(true);
  impl_->wake->Signal();
}

void LineConnection::SetTimeoutsForTesting(std::chrono::milliseconds connect,
                                           std::chrono::milliseconds receive) {
  connect_timeout_ms.store(connect.count());
  receive_timeout_ms.store(receive.count());
}

void LineConnection::SetNameServersForTesting(const std::string& servers) {
  std::lock_guard lock(name_servers_mutex);
  name_servers = servers;
}

}  // namespace pw
