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

using Clock = std::chrono::steady_clock;

// Connects to the first of a host's addresses that answers. Each next address is tried once
// the attempts under way have had kAttemptDelay, or at once when none is under way (the
// last one failed); the first to connect wins and the others are dropped. The race ends at
// its end time, or at once when the wake-up descriptor is signalled.
class AddressRace {
 public:
  AddressRace(const std::vector<platform::IpAddress>& addresses, int port, int wake_fd)
      : addresses_(addresses), port_(port), wake_fd_(wake_fd) {}
  ~AddressRace() { DropAll(); }
  AddressRace(const AddressRace&) = delete;
  AddressRace& operator=(const AddressRace&) = delete;

  // The connected socket, or -1 with the reason in `*failure`: `timed_out` when `end` came
  // first, kNone for a cancel, else why the last attempt failed.
  int Run(Clock::time_point end, UnavailableReason timed_out, UnavailableReason* failure);

 private:
  // Starts the attempts that are due at `now`. A socket that connected at once, or -1.
  int StartDue(Clock::time_point now);
  // After a poll: the first attempt that connected, or -1. Failed attempts are closed;
  // those still under way stay.
  int TakeAnswers();
  void DropAll() {
    for (const int attempt : attempts_) platform::CloseDescriptor(attempt);
    attempts_.clear();
  }

  const std::vector<platform::IpAddress>& addresses_;
  const int port_;
  const int wake_fd_;
  std::vector<int> attempts_;  // sockets whose connect is under way, the oldest first
  std::size_t next_ = 0;       // the next address to try
  Clock::time_point next_start_ = Clock::now();
  UnavailableReason last_ = UnavailableReason::kConnectFailed;
  std::vector<platform::PollItem> items_;
};

int AddressRace::Run(Clock::time_point end, UnavailableReason timed_out,
                     UnavailableReason* failure) {
  for (;;) {
    const int connected = StartDue(Clock::now());
    if (connected >= 0) return connected;
    if (attempts_.empty()) {
      *failure = last_;
      return -1;
    }
    const Clock::time_point now = Clock::now();
    if (now >= end) {
      DropAll();
      *failure = timed_out;
      return -1;
    }
    Clock::time_point wake_at = end;
    if (next_ < addresses_.size() && next_start_ < wake_at) wake_at = next_start_;
    items_.clear();
    for (const int attempt : attempts_) items_.push_back({attempt, false, true});
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now);
    switch (platform::Poll(items_, wake_fd_, std::max(wait, std::chrono::milliseconds(0)))) {
      case platform::WaitResult::kTimedOut:
        continue;
      case platform::WaitResult::kCancelled:
        DropAll();
        *failure = UnavailableReason::kNone;
        return -1;
      case platform::WaitResult::kFailed:
        DropAll();
        *failure = UnavailableReason::kConnectFailed;
        return -1;
      case platform::WaitResult::kReady:
        break;
    }
    const int won = TakeAnswers();
    if (won >= 0) {
      DropAll();
      return won;
    }
  }
}

int AddressRace::StartDue(Clock::time_point now) {
  while (next_ < addresses_.size() && (attempts_.empty() || now >= next_start_)) {
    const platform::IpAddress& address = addresses_[next_++];
    const int attempt = platform::CreateStreamSocket(address.v6);
    if (attempt < 0) continue;
    platform::ConnectError error = platform::ConnectError::kOther;
    switch (platform::StartConnect(attempt, address, port_, &error)) {
      case platform::ConnectStart::kConnected:
        return attempt;
      case platform::ConnectStart::kFailed:
        platform::CloseDescriptor(attempt);
        last_ = ConnectReason(error);
        continue;
      case platform::ConnectStart::kInProgress:
        if (platform::ConnectedAlready(attempt)) return attempt;  // spares a poll on loopback
        attempts_.push_back(attempt);
        next_start_ = now + LineConnection::kAttemptDelay;
        return -1;
    }
  }
  return -1;
}

int AddressRace::TakeAnswers() {
  int won = -1;
  std::vector<int> still;
  for (const platform::PollItem& item : items_) {
    if (!item.writable) {
      still.push_back(item.fd);
      continue;
    }
    const platform::ConnectError error = platform::ConnectResult(item.fd);
    if (error == platform::ConnectError::kNone && won < 0) {
      won = item.fd;  // the first to answer; the others go
      continue;
    }
    platform::CloseDescriptor(item.fd);
    if (error != platform::ConnectError::kNone) {
      last_ = ConnectReason(error);
      next_start_ = Clock::now();  // a failed attempt hands over at once
    }
  }
  attempts_ = std::move(still);
  return won;
}

// One step of a read or a write, the same for the plain socket and the TLS session: done,
// or which way to wait before the next try, or the end. kClosed ends without a reason of its
// own (the peer's close; a TLS write that cannot go on, whose cause the reads after it
// meet), kReset and kFailed with kConnectionReset and kReceiveFailed.
enum class Step { kDone, kWantRead, kWantWrite, kClosed, kReset, kFailed };

Step FromSocket(platform::IoResult result, bool write) {
  switch (result) {
    case platform::IoResult::kDone:
      return Step::kDone;
    case platform::IoResult::kWouldBlock:
      return write ? Step::kWantWrite : Step::kWantRead;
    case platform::IoResult::kClosed:
      return write ? Step::kFailed : Step::kClosed;
    case platform::IoResult::kReset:
      return Step::kReset;
    case platform::IoResult::kFailed:
      break;
  }
  return Step::kFailed;
}

Step FromTls(platform::TlsResult result) {
  switch (result) {
    case platform::TlsResult::kDone:
      return Step::kDone;
    case platform::TlsResult::kWantRead:
      return Step::kWantRead;
    case platform::TlsResult::kWantWrite:  // a renegotiation or key update may write
      return Step::kWantWrite;
    case platform::TlsResult::kClosed:
      return Step::kClosed;
    case platform::TlsResult::kFailed:
      break;
  }
  return Step::kFailed;
}

}  // namespace

struct LineConnection::Impl {
  // Every wait ends when the connection is cancelled: the flag covers a cancel that came
  // before the wake-up descriptor existed, the descriptor one that comes during a wait.
  bool Cancelled() const { return cancelled.load(); }
  // Fills the buffer with the next bytes. False on failure, time-out, cancel, close or a
  // limit of the check.
  bool Receive();
  // Sends all of `text`; see SendString.
  bool Send(std::string_view text);
  // One read into the buffer, or one write, through the TLS session once there is one.
  Step ReadStep(std::size_t ask, std::size_t* count) {
    if (!tls) return FromSocket(platform::ReceiveSome(fd, buffer.get(), ask, count), false);
    const platform::TlsResult result = tls->Read(buffer.get(), ask, count);
    if (result == platform::TlsResult::kClosed) return Step::kClosed;
    if (result == platform::TlsResult::kFailed) {
      return tls->Failure() == platform::TlsFailure::kReset ? Step::kReset : Step::kFailed;
    }
    return FromTls(result);
  }
  Step WriteStep(std::string_view data, std::size_t* count) {
    if (!tls) return FromSocket(platform::SendSome(fd, data.data(), data.size(), count), true);
    const Step step = FromTls(tls->Write(data.data(), data.size(), count));
    return step == Step::kFailed ? Step::kClosed : step;  // the reads after it tell why
  }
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
  // The wait a read or write step asked for. A send waits with the receive reasons: to the
  // user the request and its answer are one exchange.
  bool WaitFor(Step step, std::chrono::milliseconds timeout) {
    return Wait(step == Step::kWantWrite, timeout, UnavailableReason::kReceiveTimedOut,
                UnavailableReason::kReceiveFailed);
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
                  std::chrono::milliseconds timeout) {
    bool by_deadline = false;
    const Clock::time_point end = Clock::now() + Bound(timeout, &by_deadline);
    AddressRace race(addresses, port, wake->fd());
    fd = race.Run(end,
                  by_deadline ? UnavailableReason::kTimeLimit : UnavailableReason::kConnectTimedOut,
                  &failure);
    return fd >= 0;
  }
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
  platform::WakeEvent own_wake;
  platform::WakeEvent* wake = &own_wake;  // own_wake, or the one shared with the connection
  std::atomic<bool> cancelled{false};
  std::string name_servers;  // taken at construction
  std::unique_ptr<unsigned char[]> buffer{new unsigned char[kBufferSize]};
  std::size_t buffer_size = kBufferSize;
  std::size_t in_buffer = 0;
  std::size_t position = 0;
  bool pushed_back = false;
  int pushed_byte = 0;
  bool answer_pending = false;  // a request went out and nothing has been read since
  std::string* record = nullptr;
  std::chrono::milliseconds receive_wait = std::chrono::milliseconds::max();
};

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
  const auto timeout = std::min(Effective(receive_timeout_ms, kReceiveTimeout), receive_wait);
  // Over TLS the record layer reads ahead of what it hands out, so the budget counts the
  // bytes it hands out; the socket's own reads are at most one record (16 KiB) past them.
  const std::size_t ask =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, max_bytes - received));
  // Right after a request the answer is hardly ever there yet: wait first rather than try a
  // receive that would only report so. Not over TLS, whose session may hold it already.
  const bool wait_first = answer_pending && !tls;
  answer_pending = false;
  if (wait_first && (Cancelled() || !WaitFor(Step::kWantRead, timeout))) return false;
  for (;;) {
    std::size_t count = 0;
    const Step step = ReadStep(ask, &count);
    switch (step) {
      case Step::kDone:
        in_buffer = count;
        position = 0;
        received += count;
        if (record != nullptr) record->append(reinterpret_cast<const char*>(buffer.get()), count);
        return true;
      case Step::kWantRead:
      case Step::kWantWrite:
        if (Cancelled() || !WaitFor(step, timeout)) return false;
        break;
      case Step::kClosed:
        return false;
      case Step::kReset:
        failure = UnavailableReason::kConnectionReset;
        return false;
      case Step::kFailed:
        failure = UnavailableReason::kReceiveFailed;
        return false;
    }
  }
}

bool LineConnection::Impl::Send(std::string_view text) {
  const auto timeout = Effective(receive_timeout_ms, kReceiveTimeout);
  std::size_t done = 0;
  while (done < text.size()) {
    std::size_t count = 0;
    const Step step = WriteStep(text.substr(done), &count);
    switch (step) {
      case Step::kDone:
        done += count;
        break;
      case Step::kWantRead:
      case Step::kWantWrite:
        if (!WaitFor(step, timeout)) return false;
        break;
      case Step::kClosed:
        return false;
      case Step::kReset:
        failure = UnavailableReason::kConnectionReset;
        return false;
      case Step::kFailed:
        // Shown as a failed receive, like the waits of a send.
        failure = UnavailableReason::kReceiveFailed;
        return false;
    }
  }
  return true;
}

LineConnection::LineConnection(platform::WakeEvent* shared_wake) : impl_(std::make_unique<Impl>()) {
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
  if (!impl.Send(text)) return false;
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

std::uint64_t LineConnection::Skip(std::uint64_t count) {
  std::uint64_t passed = 0;
  Impl& in = *impl_;
  if (count > 0 && in.pushed_back) {
    in.pushed_back = false;
    ++passed;
  }
  while (passed < count) {
    if (in.position >= in.in_buffer) {
      const int c = ReadChar();  // refills the buffer
      if (c == kEndOfData) break;
      ++passed;
      continue;
    }
    const std::uint64_t take = std::min<std::uint64_t>(in.in_buffer - in.position, count - passed);
    in.position += static_cast<std::size_t>(take);
    passed += take;
  }
  return passed;
}

bool LineConnection::IsClosed() const { return !impl_->open; }

std::uint64_t LineConnection::BytesConsumed() const {
  const Impl& in = *impl_;
  return in.received - (in.in_buffer - in.position) - (in.pushed_back ? 1 : 0);
}

void LineConnection::RecordInto(std::string* sink) { impl_->record = sink; }

void LineConnection::ShortenReceiveWait(std::chrono::milliseconds timeout) {
  impl_->receive_wait = timeout;
}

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
