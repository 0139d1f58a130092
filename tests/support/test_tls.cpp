/*
 * Makes keys and certificates with OpenSSL and points the process's trust settings at its own
 * authority. Make goes through the same steps for the authority and then for each row of a table:
 * NewKey, Issue, ToPem. The authority's key and certificate stay alive until the rows are done,
 * because Issue needs both for the rows they sign. The first OpenSSL step that fails ends Make
 * with false, which the constructor keeps in ok_.
 */
#include "support/test_tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <vector>

#include "support/test_util.h"

namespace pw::test {

namespace {

constexpr long kDay = 24 * 60 * 60;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

Key NewKey() { return Key(EVP_EC_gen("P-256")); }

bool AddExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension == nullptr) return false;
  // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
  const bool ok = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return ok;
}

// What one certificate says. `alt_names` in OpenSSL's configuration form
// ("DNS:localhost,IP:127.0.0.1"); none makes an authority.
struct Request {
  const char* common_name;
  const char* alt_names;  // nullptr: a certificate authority
  long valid_from;        // seconds from now
  long valid_until;
};

// A certificate for `key`, signed by `issuer` with `issuer_key`, or by itself when
// `issuer` is null.
Certificate Issue(const Request& request, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
  // Keeps serial numbers apart within the process, as certificates of one issuer must differ in
  // them: the authority gets 1, the rows of Make 2 to 6.
  static long serial = 1;
  Certificate certificate(X509_new());
  X509* c = certificate.get();
  // Versions count from zero, so 2 is X.509 v3, the first with extensions.
  if (c == nullptr || X509_set_version(c, 2) != 1 ||
      ASN1_INTEGER_set(X509_get_serialNumber(c), serial++) != 1 ||
      X509_gmtime_adj(X509_getm_notBefore(c), request.valid_from) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(c), request.valid_until) == nullptr ||
      X509_set_pubkey(c, key) != 1) {
    return nullptr;
  }
  X509_NAME* name = X509_get_subject_name(c);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(request.common_name), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : name) != 1) {
    return nullptr;
  }
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer != nullptr ? issuer : c, c, nullptr, nullptr, 0);
  const bool authority = request.alt_names == nullptr;
  // The order matters: the authority identifier is read from the issuer's subject identifier, and
  // a self-signed certificate is its own issuer. The subject identifier is a hash of the public
  // key, which is therefore set before.
  bool ok = AddExtension(c, &context, NID_subject_key_identifier, "hash") &&
            AddExtension(c, &context, NID_authority_key_identifier, "keyid:always");
  if (authority) {
    ok = ok && AddExtension(c, &context, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(c, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && AddExtension(c, &context, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(c, &context, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(c, &context, NID_ext_key_usage, "serverAuth") &&
         AddExtension(c, &context, NID_subject_alt_name, request.alt_names);
  }
  // Signed last, since the signature covers everything set above.
  if (!ok || X509_sign(c, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return nullptr;
  }
  return certificate;
}

std::string TakeBio(BIO* bio) {
  // The memory belongs to the BIO, so the text is copied before the BIO is freed; the caller must
  // not use `bio` afterwards.
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data != nullptr && size > 0 ? std::string(data, static_cast<std::size_t>(size))
                                               : std::string());
  BIO_free(bio);
  return text;
}

bool ToPem(X509* certificate, EVP_PKEY* key, TestCertificate* out) {
  BIO* cert_bio = BIO_new(BIO_s_mem());
  BIO* key_bio = BIO_new(BIO_s_mem());
  const bool ok =
      cert_bio != nullptr && key_bio != nullptr && PEM_write_bio_X509(cert_bio, certificate) == 1 &&
      PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Both BIOs are emptied on failure too, which frees them; `out` may then hold only part of the
  // pair.
  out->cert_pem = cert_bio != nullptr ? TakeBio(cert_bio) : "";
  out->key_pem = key_bio != nullptr ? TakeBio(key_bio) : "";
  return ok;
}

}  // namespace

struct TestTls::Files {
  TempDir dir;
};

const TestTls& TestTls::Get() {
  static const TestTls instance;  // its folder goes when the process ends
  return instance;
}

TestTls::TestTls() : files_(std::make_unique<Files>()) {
  ok_ = Make();
  // Errors left in this thread's OpenSSL queue could be taken for failures of a later TLS call.
  ERR_clear_error();
}

// Defined here, where Files is complete, as the unique_ptr needs to delete it.
TestTls::~TestTls() = default;

bool TestTls::Make() {
  const Key authority_key = NewKey();
  if (!authority_key) return false;
  const Certificate authority = Issue({"Pagewarden Test Authority", nullptr, -kDay, 30 * kDay},
                                      authority_key.get(), nullptr, nullptr);
  if (!authority || !ToPem(authority.get(), authority_key.get(), &authority_)) return false;

  // Times count from now: the expired row runs from two days ago to one day ago, the last row
  // starts tomorrow, and the others started yesterday. `out` points at this object's members, so
  // ToPem fills them in place.
  const struct {
    Request request;
    bool by_authority;
    TestCertificate* out;
  } servers[] = {
      {{"localhost", "DNS:localhost,IP:127.0.0.1,IP:::1", -kDay, 30 * kDay}, true, &localhost_},
      {{"other.example", "DNS:other.example", -kDay, 30 * kDay}, true, &other_name_},
      {{"localhost", "DNS:localhost,IP:127.0.0.1", -kDay, 30 * kDay}, false, &self_signed_},
      {{"localhost", "DNS:localhost,IP:127.0.0.1", -2 * kDay, -kDay}, true, &expired_},
      {{"localhost", "DNS:localhost,IP:127.0.0.1", kDay, 30 * kDay}, true, &not_yet_valid_},
  };
  for (const auto& s : servers) {
    const Key key = NewKey();
    if (!key) return false;
    const Certificate certificate =
        s.by_authority ? Issue(s.request, key.get(), authority.get(), authority_key.get())
                       : Issue(s.request, key.get(), nullptr, nullptr);
    if (!certificate || !ToPem(certificate.get(), key.get(), s.out)) return false;
  }

  // The file lies in the same folder that SSL_CERT_DIR names below. OpenSSL looks there for names
  // made from a subject hash, so it does not find this one that way.
  const std::string file = files_->dir.File("authority.pem");
  WriteFileBytes(file,
                 std::vector<std::uint8_t>(authority_.cert_pem.begin(), authority_.cert_pem.end()));
  // An empty folder in place of the system's hashed certificates, so only ours counts.
  return setenv("SSL_CERT_FILE", file.c_str(), 1) == 0 &&
         setenv("SSL_CERT_DIR", files_->dir.path().c_str(), 1) == 0;
}

}  // namespace pw::test
