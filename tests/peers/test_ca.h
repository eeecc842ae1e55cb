#pragma once
// A certificate authority that exists only inside the test process: made with OpenSSL at run
// time, trusted only by clients a test configures with it. The peers serve its certificates;
// a separate self-signed certificate stands for an impostor no client may trust.

#include <string>
#include <vector>

namespace tq::peers {

// A server's certificate and private key, both PEM, ready for an SSL context.
struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
};

class TestCa {
 public:
  // Made on first use, once per process.
  static const TestCa& shared();

  // What a client adds to its trust store.
  const std::string& ca_certificate_pem() const { return ca_certificate_pem_; }
  // For "localhost" and 127.0.0.1, signed by the authority.
  const TlsIdentity& localhost() const { return localhost_; }
  // For "localhost" and 127.0.0.1 as well, but signed by itself.
  const TlsIdentity& self_signed() const { return self_signed_; }
  // Signed by the authority for other names (IP addresses or DNS names), e.g. to show that a
  // trusted certificate for the wrong host is refused.
  TlsIdentity issue(const std::vector<std::string>& names) const;

  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

 private:
  TestCa();
  std::string ca_certificate_pem_;
  std::string ca_key_pem_;
  TlsIdentity localhost_;
  TlsIdentity self_signed_;
};

}  // namespace tq::peers
