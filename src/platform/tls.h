#pragma once

#include <cstddef>
#include <string>

// OpenSSL's own type names, so that callers need none of its headers.
struct ssl_st;
struct ssl_ctx_st;

namespace pw::platform {

// What one step of a TLS session did. kWantRead / kWantWrite: wait until the socket is
// readable / writable, then repeat the same call with the same arguments. kClosed: the
// peer ended the session, with a close_notify or by closing the connection (a truncated
// stream ends it too). kFailed: a protocol, certificate or socket error; the session is
// then unusable.
enum class TlsResult { kDone, kWantRead, kWantWrite, kClosed, kFailed };

// What a failed step of a client session failed on: the server's certificate (as OpenSSL's
// verification found it), a reset connection, or anything else in the protocol.
enum class TlsFailure {
  kNone,
  kCertificateExpired,
  kCertificateNotYetValid,
  kCertificateUntrusted,  // no chain to a trusted authority, self-signed included
  kCertificateWrongHost,  // for another name or address
  kCertificateInvalid,    // any other verification failure
  kReset,
  kProtocol,
};

// A certificate chain and its private key for the server side of a session. Only the
// loopback test server uses it. Any thread once loaded; must outlive its sessions.
class TlsServerContext {
 public:
  TlsServerContext() = default;
  ~TlsServerContext();
  TlsServerContext(const TlsServerContext&) = delete;
  TlsServerContext& operator=(const TlsServerContext&) = delete;

  // `chain_pem`: the server's certificate, then any intermediates. False when either
  // does not parse or the key does not belong to the certificate.
  bool Load(const std::string& chain_pem, const std::string& key_pem);

 private:
  friend class TlsSession;
  ssl_ctx_st* ctx_ = nullptr;
};

// One TLS session over a connected non-blocking stream socket, which it reads and writes
// with the socket wrappers of net.h (never raising SIGPIPE) but neither owns nor closes.
// It never waits: every step returns kWantRead or kWantWrite where it would block, and the
// caller polls. One thread at a time.
class TlsSession {
 public:
  TlsSession() = default;
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Client side for `host`. The server's certificate must verify against the system's
  // trust store (OpenSSL's default paths, so SSL_CERT_FILE and SSL_CERT_DIR count) and
  // name `host`: a dotted or IPv6 address (no brackets) is matched against the
  // certificate's IP addresses, any other host against its DNS names and is sent as SNI.
  // TLS 1.2 at least. False when the session cannot be set up; the handshake itself is
  // Handshake's.
  bool StartClient(int fd, const std::string& host);
  bool StartServer(int fd, const TlsServerContext& context);

  TlsResult Handshake();
  // kDone moves `*count` > 0 bytes.
  TlsResult Read(void* buffer, std::size_t size, std::size_t* count);
  TlsResult Write(const void* data, std::size_t size, std::size_t* count);
  // Sends a close_notify once, without waiting for the peer's.
  void Shutdown();
  // Why the last failed step failed, in OpenSSL's words ("certificate has expired").
  const std::string& LastError() const { return last_error_; }
  // What the last failed step failed on; kNone while none has.
  TlsFailure Failure() const { return failure_; }

 private:
  TlsResult Finish(int ret, const char* step);

  ssl_st* ssl_ = nullptr;
  bool failed_ = false;  // after a fatal error OpenSSL forbids a shutdown
  std::string last_error_;
  TlsFailure failure_ = TlsFailure::kNone;
};

}  // namespace pw::platform
