#pragma once

#include <memory>
#include <string>

namespace pw::test {

// A certificate and its private key, both PEM.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;
};

// A test certificate authority and server certificates, made with OpenSSL (P-256 keys)
// when first asked for, so that nothing secret is kept in the source tree. Making it
// points SSL_CERT_FILE at a temporary file holding only the authority, and SSL_CERT_DIR
// at an empty folder, so that this process trusts that authority and nothing else.
// The https client reads those variables when it makes its first connection: call Get
// on the main thread before the process's first https connection, while no other thread
// runs. Read-only afterwards, so any thread may use it.
class TestTls {
 public:
  static const TestTls& Get();

  // False when OpenSSL failed to make the certificates; nothing else is then usable.
  bool ok() const { return ok_; }
  const std::string& authority_pem() const { return authority_.cert_pem; }
  // Issued by the authority for "localhost", 127.0.0.1 and ::1, valid now.
  const TestCertificate& localhost() const { return localhost_; }
  // Issued by the authority for "other.example" only.
  const TestCertificate& other_name() const { return other_name_; }
  // For "localhost" and 127.0.0.1, valid now, but issued by itself.
  const TestCertificate& self_signed() const { return self_signed_; }
  // Issued by the authority for "localhost" and 127.0.0.1; expired yesterday.
  const TestCertificate& expired() const { return expired_; }
  // Issued by the authority for "localhost" and 127.0.0.1; valid from tomorrow.
  const TestCertificate& not_yet_valid() const { return not_yet_valid_; }

  TestTls(const TestTls&) = delete;
  TestTls& operator=(const TestTls&) = delete;
  ~TestTls();

 private:
  TestTls();
  bool Make();

  bool ok_ = false;
  TestCertificate authority_;
  TestCertificate localhost_;
  TestCertificate other_name_;
  TestCertificate self_signed_;
  TestCertificate expired_;
  TestCertificate not_yet_valid_;
  struct Files;
  std::unique_ptr<Files> files_;  // the trust store's folder, removed at the end
};

}  // namespace pw::test
