/*
 * Builds X.509 certificates in memory with OpenSSL: a P-256 authority, server certificates it
 * signs, and one that signs itself. Keys and certificates pass through make_cert as owned handles
 * and leave as PEM text. The constructor, run through shared(), stores the authority as PEM, and
 * issue() parses that text again for each certificate, so both authority strings must be filled
 * before the first issue().
 */
#include "peers/test_ca.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tq::peers {
namespace {

// One deleter with an overload per OpenSSL type, so the three aliases below can share it.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

// Throws on failure; handles already held by the callers' unique_ptrs are freed as the stack
// unwinds.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// BIO_get_mem_data gives a pointer into the BIO's own buffer, without a terminating zero, so the
// text is copied by length while the BIO still lives.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase leave the PEM unencrypted, so read_key can load it without a
  // password.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "key PEM");
  return bio_text(bio.get());
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

Key read_key(const std::string& pem) {
  // The BIO reads `pem` in place rather than copying it, so the string must outlive the BIO.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "reading the CA key");
  return key;
}

Cert read_cert(const std::string& pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Cert cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "reading the CA certificate");
  return cert;
}

bool is_ip(const std::string& name) {
  return name.find_first_not_of("0123456789.") == std::string::npos ||
         name.find(':') != std::string::npos;
}

// The context tells OpenSSL the issuer and subject, which values such as "hash" are computed from,
// so the subject's public key must be set before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "extension");
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` as `issuer` (itself when
// null). Server certificates carry their names as subject alternative names.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               bool is_ca, const std::vector<std::string>& names) {
  // Shared by the whole process and atomic, so certificates of one issuer differ in serial number
  // even when made on several threads.
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Valid from an hour ago, so a slightly slow clock still accepts it, and for 30 days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Talvo Quorl tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // Without an issuer the certificate names itself, so its subject must be complete before it is
  // copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    std::string alt;
    for (const auto& n : names) {
      if (!alt.empty()) alt += ",";
      alt += (is_ip(n) ? "IP:" : "DNS:") + n;
    }
    if (!alt.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, alt);
  }
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers every field and extension above. X509_sign
  // returns the signature's size, or 0 on failure.
  check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
  return cert;
}

}  // namespace

const TestCa& TestCa::shared() {
  // Initialised once even with concurrent callers, and not deleted, so references stay valid until
  // the process ends.
  static const TestCa* ca = new TestCa();
  return *ca;
}

TestCa::TestCa() {
  Key ca_key = new_key();
  Cert ca = make_cert(ca_key.get(), "Talvo Quorl test authority", nullptr, ca_key.get(), true, {});
  ca_certificate_pem_ = cert_pem(ca.get());
  ca_key_pem_ = key_pem(ca_key.get());
  // Needs both PEM strings above, since issue() reads the authority back from them.
  localhost_ = issue({"localhost", "127.0.0.1"});

  Key own = new_key();
  // Same names as localhost_, but with its own key as signer, so a client that trusts just the
  // authority finds no chain to it.
  Cert self =
      make_cert(own.get(), "localhost", nullptr, own.get(), false, {"localhost", "127.0.0.1"});
  self_signed_ = TlsIdentity{cert_pem(self.get()), key_pem(own.get())};
}

// Each call makes a fresh key; the first name, or "unnamed" if there is none, becomes the common
// name.
TlsIdentity TestCa::issue(const std::vector<std::string>& names) const {
  Key ca_key = read_key(ca_key_pem_);
  Cert ca = read_cert(ca_certificate_pem_);
  Key key = new_key();
  Cert cert = make_cert(key.get(), names.empty() ? "unnamed" : names.front(), ca.get(),
                        ca_key.get(), false, names);
  return TlsIdentity{cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace tq::peers
