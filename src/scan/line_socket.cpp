#include "scan/line_socket.h"

#include <algorithm>

#include <mutex>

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

struct CLineSocket::Impl {
  // Every wait ends when the connection is cancelled: the flag covers a cancel that came
  // before the wake-up descriptor existed, the descriptor one that comes during a wait.
  bool Cancelled() const { return cancelled.load(); }
  // Fills the buffer with the next bytes. False on failure, time-out, cancel or close.
  bool Receive();
  bool ReceiveTls(std::chrono::milliseconds timeout);
  bool SendTls(std::string_view text, std::chrono::milliseconds timeout);
  // Waits for what a TLS step asked for. False on cancel, time-out or failure.
  bool WaitFor(platform::TlsResult step, std::chrono::milliseconds timeout) const {
    const platform::WaitResult waited = step == platform::TlsResult::kWantRead
                                            ? platform::WaitReadable(fd, wake.fd(), timeout)
                                            : platform::WaitWritable(fd, wake.fd(), timeout);
    return waited == platform::WaitResult::kReady;
  }
  void Close() {
    tls.reset();  // its BIO refers to the descriptor
    platform::CloseDescriptor(fd);
    fd = -1;
  }

  int fd = -1;                                // the socket; -1 before Create and once closed
  std::unique_ptr<platform::TlsSession> tls;  // after StartTls, until closed
  std::string tls_error;
  platform::WakePipe wake;
  std::atomic<bool> cancelled{false};
  std::string name_servers;  // taken at construction
  std::unique_ptr<unsigned char[]> buffer{new unsigned char[kBufferSize]};
  std::size_t buffer_size = kBufferSize;
  std::size_t in_buffer = 0;
  std::size_t position = 0;
  bool pushed_back = false;
  int pushed_byte = 0;
};

bool CLineSocket::Impl::Receive() {
  if (fd < 0) return false;
  const auto timeout = Effective(receive_timeout_ms, kReceiveTimeout);
  if (tls) return ReceiveTls(timeout);
  for (;;) {
    std::size_t count = 0;
    switch (platform::ReceiveSome(fd, buffer.get(), buffer_size, &count)) {
      case platform::IoResult::kDone:
        in_buffer = count;
        position = 0;
        return true;
      case platform::IoResult::kWouldBlock:
        if (Cancelled()) return false;
        if (platform::WaitReadable(fd, wake.fd(), timeout) != platform::WaitResult::kReady) {
          return false;
        }
        break;
      case platform::IoResult::kClosed:
      case platform::IoResult::kFailed:
        return false;
    }
  }
}

bool CLineSocket::Impl::ReceiveTls(std::chrono::milliseconds timeout) {
  for (;;) {
    std::size_t count = 0;
    const platform::TlsResult step = tls->Read(buffer.get(), buffer_size, &count);
    switch (step) {
      case platform::TlsResult::kDone:
        in_buffer = count;
        position = 0;
        return true;
      case platform::TlsResult::kWantRead:
      case platform::TlsResult::kWantWrite:  // a renegotiation or key update may write
        if (Cancelled() || !WaitFor(step, timeout)) return false;
        break;
      case platform::TlsResult::kClosed:
      case platform::TlsResult::kFailed:
        return false;
    }
  }
}

bool CLineSocket::Impl::SendTls(std::string_view text, std::chrono::milliseconds timeout) {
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
        if (!WaitFor(step, timeout)) return false;
        break;
      case platform::TlsResult::kClosed:
      case platform::TlsResult::kFailed:
        return false;
    }
  }
  return true;
}

CLineSocket::CLineSocket() : impl_(std::make_unique<Impl>()) {
  std::lock_guard lock(name_servers_mutex);
  impl_->name_servers = name_servers;
}

CLineSocket::~CLineSocket() { impl_->Close(); }

bool CLineSocket::Create() {
  if (impl_->fd >= 0) return false;
  if (!impl_->wake.Create()) return false;
  impl_->fd = platform::CreateStreamSocket();
  return impl_->fd >= 0;
}

bool CLineSocket::AdoptForTesting(int fd) {
  if (impl_->fd >= 0 || fd < 0 || !impl_->wake.Create() || !platform::SetNonBlocking(fd)) {
    return false;
  }
  impl_->fd = fd;
  return true;
}

bool CLineSocket::ConnectByName(const std::string& host, int port) {
  if (impl_->fd < 0) return false;
  // The port goes into 16 bits; a larger number would silently reach another port.
  if (port < 0 || port > 0xffff) return false;
  const auto timeout = Effective(connect_timeout_ms, kConnectTimeout);
  std::uint32_t address = 0;
  if (!platform::ParseDottedAddress(host, &address)) {
    if (impl_->Cancelled()) return false;
    if (platform::LookUpIPv4(host, impl_->name_servers, impl_->wake.fd(), timeout, &address) !=
        platform::WaitResult::kReady) {
      return false;
    }
  }
  if (impl_->Cancelled()) return false;
  switch (platform::StartConnect(impl_->fd, address, port)) {
    case platform::ConnectStart::kConnected:
      return true;
    case platform::ConnectStart::kFailed:
      return false;
    case platform::ConnectStart::kInProgress:
      break;
  }
  return platform::WaitWritable(impl_->fd, impl_->wake.fd(), timeout) ==
             platform::WaitResult::kReady &&
         platform::ConnectSucceeded(impl_->fd);
}

bool CLineSocket::StartTls(const std::string& host) {
  Impl& impl = *impl_;
  impl.tls_error.clear();
  if (impl.fd < 0 || impl.tls || impl.Cancelled()) return false;
  // The handshake as a whole is bounded, like a connect: a server that trickles bytes
  // cannot hold it longer.
  const auto deadline =
      std::chrono::steady_clock::now() + Effective(connect_timeout_ms, kConnectTimeout);
  auto session = std::make_unique<platform::TlsSession>();
  bool ok = session->StartClient(impl.fd, host);
  while (ok) {
    const platform::TlsResult step = session->Handshake();
    if (step == platform::TlsResult::kDone) break;
    if (step != platform::TlsResult::kWantRead && step != platform::TlsResult::kWantWrite) {
      impl.tls_error = session->LastError();
      ok = false;
      break;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    ok = left.count() > 0 && !impl.Cancelled() && impl.WaitFor(step, left);
  }
  if (!ok) {
    session.reset();
    impl.Close();
    return false;
  }
  impl.tls = std::move(session);
  return true;
}

const std::string& CLineSocket::TlsError() const { return impl_->tls_error; }

bool CLineSocket::SendString(std::string_view text) {
  if (impl_->fd < 0 || impl_->Cancelled()) return false;
  if (impl_->tls) return impl_->SendTls(text, Effective(receive_timeout_ms, kReceiveTimeout));
  return platform::SendAll(impl_->fd, text, impl_->wake.fd(),
                           Effective(receive_timeout_ms, kReceiveTimeout)) ==
         platform::WaitResult::kReady;
}

int CLineSocket::GetChar() {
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

void CLineSocket::UngetChar(int byte) {
  impl_->pushed_back = true;
  impl_->pushed_byte = byte;
}

std::string CLineSocket::ReadLine(std::size_t limit) {
  // Runs of plain bytes are taken from the buffer in one piece; only a refill, a pushed-back
  // byte and the byte after a line end go through GetChar.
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
      c = GetChar();
      if (c == kEndOfData) return line;
      if (c != '\r' && c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
    }
    // A line end; the other half of a CR LF, LF CR, CR CR or LF LF pair goes with it.
    const int next = GetChar();
    if (next != '\r' && next != '\n' && next != kEndOfData) UngetChar(next);
    return line;
  }
}

bool CLineSocket::IsClosed() const { return impl_->fd < 0; }

void CLineSocket::CancelBlockingCall() {
  impl_->cancelled.store(true);
  impl_->wake.Signal();
}

void CLineSocket::SetTimeoutsForTesting(std::chrono::milliseconds connect,
                                        std::chrono::milliseconds receive) {
  connect_timeout_ms.store(connect.count());
  receive_timeout_ms.store(receive.count());
}

void CLineSocket::SetNameServersForTesting(const std::string& servers) {
  std::lock_guard lock(name_servers_mutex);
  name_servers = servers;
}

}  // namespace pw
