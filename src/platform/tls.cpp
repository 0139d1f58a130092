#include "platform/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdint>

#include "platform/net.h"

namespace pw::platform {

namespace {

// The socket under a session's BIO. OpenSSL's own socket BIO writes with write(), which
// raises SIGPIPE when the peer has gone; this one goes through SendSome (MSG_NOSIGNAL).
struct SocketBioState {
  int fd = -1;
  bool eof = false;
  bool reset = false;  // the peer reset the connection under the session
};

SocketBioState* StateOf(BIO* bio) { return static_cast<SocketBioState*>(BIO_get_data(bio)); }

int SocketBioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  switch (SendSome(StateOf(bio)->fd, data, size, written)) {
    case IoResult::kDone:
      return 1;
    case IoResult::kWouldBlock:
      BIO_set_retry_write(bio);
      return 0;
    case IoResult::kClosed:
    case IoResult::kReset:
    case IoResult::kFailed:
      break;
  }
  return 0;
}

int SocketBioRead(BIO* bio, char* buffer, std::size_t size, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  SocketBioState* state = StateOf(bio);
  switch (ReceiveSome(state->fd, buffer, size, read)) {
    case IoResult::kDone:
      return 1;
    case IoResult::kWouldBlock:
      BIO_set_retry_read(bio);
      return 0;
    case IoResult::kClosed:
      state->eof = true;
      break;
    case IoResult::kReset:
      state->reset = true;
      break;
    case IoResult::kFailed:
      break;
  }
  *read = 0;
  return 0;
}

long SocketBioCtrl(BIO* bio, int command, long /*number*/, void* /*pointer*/) {
  switch (command) {
    case BIO_CTRL_FLUSH:
      return 1;  // nothing is buffered here
    case BIO_CTRL_EOF:
      return StateOf(bio)->eof ? 1 : 0;
    default:
      return 0;
  }
}

int SocketBioCreate(BIO* bio) {
  BIO_set_data(bio, new SocketBioState);
  BIO_set_init(bio, 1);
  return 1;
}

int SocketBioDestroy(BIO* bio) {
  delete StateOf(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

// Made once and kept for the process: every session's BIO refers to it.
BIO_METHOD* SocketBioMethod() {
  static BIO_METHOD* const method = []() -> BIO_METHOD* {
    const int index = BIO_get_new_index();
    if (index < 0) return nullptr;
    BIO_METHOD* m = BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "pagewarden socket");
    if (m == nullptr) return nullptr;
    BIO_meth_set_write_ex(m, SocketBioWrite);
    BIO_meth_set_read_ex(m, SocketBioRead);
    BIO_meth_set_ctrl(m, SocketBioCtrl);
    BIO_meth_set_create(m, SocketBioCreate);
    BIO_meth_set_destroy(m, SocketBioDestroy);
    return m;
  }();
  return method;
}

BIO* NewSocketBio(int fd) {
  BIO_METHOD* method = SocketBioMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio != nullptr) StateOf(bio)->fd = fd;
  return bio;
}

// What both sides share: TLS 1.2 at least; a peer that closes without close_notify ends
// the data like one that sends it, as a plain connection's close does.
bool Configure(SSL_CTX* ctx) {
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) return false;
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
  return true;
}

// One client context for the process: loading Debian's trust store takes some 20 ms, many
// times a loopback handshake, too much to repeat for every connection. It is made at the first
// https connection, so the trust store is what SSL_CERT_FILE and SSL_CERT_DIR named then.
SSL_CTX* ClientContext() {
  static SSL_CTX* const ctx = []() -> SSL_CTX* {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c == nullptr) return nullptr;
    if (!Configure(c) || SSL_CTX_set_default_verify_paths(c) != 1) {
      SSL_CTX_free(c);
      return nullptr;
    }
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return c;
  }();
  ERR_clear_error();
  return ctx;
}

TlsFailure CertificateFailure(long verified) {
  switch (verified) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return TlsFailure::kCertificateExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsFailure::kCertificateNotYetValid;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
      return TlsFailure::kCertificateUntrusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsFailure::kCertificateWrongHost;
    default:
      return TlsFailure::kCertificateInvalid;
  }
}

std::string OpenSslErrorText() {
  const unsigned long code = ERR_peek_last_error();
  if (code == 0) return {};
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

TlsServerContext::~TlsServerContext() { SSL_CTX_free(ctx_); }

bool TlsServerContext::Load(const std::string& chain_pem, const std::string& key_pem) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  bool ok = ctx != nullptr && Configure(ctx);
  if (ok) {
    BIO* chain = BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size()));
    X509* leaf = chain != nullptr ? PEM_read_bio_X509(chain, nullptr, nullptr, nullptr) : nullptr;
    ok = leaf != nullptr && SSL_CTX_use_certificate(ctx, leaf) == 1;
    X509_free(leaf);
    while (ok) {
      X509* extra = PEM_read_bio_X509(chain, nullptr, nullptr, nullptr);
      if (extra == nullptr) break;  // the end of the chain
      if (SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) {
        X509_free(extra);
        ok = false;
      }
    }
    BIO_free(chain);
  }
  if (ok) {
    BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    EVP_PKEY* key =
        key_bio != nullptr ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
    ok = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1 &&
         SSL_CTX_check_private_key(ctx) == 1;
    EVP_PKEY_free(key);
    BIO_free(key_bio);
  }
  ERR_clear_error();
  if (!ok) {
    SSL_CTX_free(ctx);
    return false;
  }
  SSL_CTX_free(ctx_);
  ctx_ = ctx;
  return true;
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

bool TlsSession::StartClient(int fd, const std::string& host) {
  // A NUL would cut the name that is checked short of the name that was looked up.
  if (ssl_ != nullptr || fd < 0 || host.empty() || host.find('\0') != std::string::npos) {
    return false;
  }
  SSL_CTX* ctx = ClientContext();
  if (ctx == nullptr) return false;
  ssl_ = SSL_new(ctx);
  BIO* bio = ssl_ != nullptr ? NewSocketBio(fd) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    return false;
  }
  SSL_set_bio(ssl_, bio, bio);
  bool ok = true;
  IpAddress address;
  if (ParseIpAddress(host, &address)) {
    // The address that was connected to, in network byte order: every form inet_addr
    // takes ("127.1" too) is checked as the address it stands for, an IPv6 address by its
    // 16 bytes. No SNI for an address.
    ok = X509_VERIFY_PARAM_set1_ip(SSL_get0_param(ssl_), address.bytes.data(),
                                   address.v6 ? 16 : 4) == 1;
  } else {
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    ok =
        SSL_set_tlsext_host_name(ssl_, host.c_str()) == 1 && SSL_set1_host(ssl_, host.c_str()) == 1;
  }
  ERR_clear_error();
  if (!ok) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return false;
  }
  SSL_set_connect_state(ssl_);
  return true;
}

bool TlsSession::StartServer(int fd, const TlsServerContext& context) {
  if (ssl_ != nullptr || fd < 0 || context.ctx_ == nullptr) return false;
  ssl_ = SSL_new(context.ctx_);
  BIO* bio = ssl_ != nullptr ? NewSocketBio(fd) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    return false;
  }
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  return true;
}

TlsResult TlsSession::Handshake() {
  if (ssl_ == nullptr || failed_) return TlsResult::kFailed;
  // SSL_get_error reads this thread's error queue, which must be empty before the call.
  ERR_clear_error();
  return Finish(SSL_do_handshake(ssl_), "handshake");
}

TlsResult TlsSession::Read(void* buffer, std::size_t size, std::size_t* count) {
  if (ssl_ == nullptr || failed_ || size == 0) return TlsResult::kFailed;
  ERR_clear_error();
  return Finish(SSL_read_ex(ssl_, buffer, size, count), "read");
}

TlsResult TlsSession::Write(const void* data, std::size_t size, std::size_t* count) {
  if (ssl_ == nullptr || failed_ || size == 0) return TlsResult::kFailed;
  ERR_clear_error();
  return Finish(SSL_write_ex(ssl_, data, size, count), "write");
}

void TlsSession::Shutdown() {
  if (ssl_ == nullptr || failed_ || !SSL_is_init_finished(ssl_)) return;
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

TlsResult TlsSession::Finish(int ret, const char* step) {
  if (ret == 1) return TlsResult::kDone;
  TlsResult result = TlsResult::kFailed;
  switch (SSL_get_error(ssl_, ret)) {
    case SSL_ERROR_WANT_READ:
      return TlsResult::kWantRead;
    case SSL_ERROR_WANT_WRITE:
      return TlsResult::kWantWrite;
    case SSL_ERROR_ZERO_RETURN:
      result = TlsResult::kClosed;
      break;
    default:
      failed_ = true;  // OpenSSL allows no further call but SSL_free
      break;
  }
  last_error_ = step;
  last_error_ += ": ";
  const long verified = SSL_get_verify_result(ssl_);
  const SocketBioState* socket = StateOf(SSL_get_rbio(ssl_));
  if (verified != X509_V_OK) {
    last_error_ += X509_verify_cert_error_string(verified);
    failure_ = CertificateFailure(verified);
  } else if (std::string text = OpenSslErrorText(); !text.empty()) {
    last_error_ += text;
    failure_ = TlsFailure::kProtocol;
  } else {
    last_error_ += result == TlsResult::kClosed ? "closed" : "socket error";
    failure_ = socket != nullptr && socket->reset ? TlsFailure::kReset : TlsFailure::kProtocol;
  }
  if (result == TlsResult::kClosed) failure_ = TlsFailure::kNone;
  ERR_clear_error();
  return result;
}

}  // namespace pw::platform
