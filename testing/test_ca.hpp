// A certificate authority made at test start, and leaf certificates it signs
// for the fake services' names. Nothing here is ever trusted outside a test.
#pragma once

#include <string>
#include <vector>

namespace nalvo::testing {

struct CertifiedKey {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  TestCa();  // a fresh P-256 key and self-signed CA certificate
  const std::string& cert_pem() const { return ca_.cert_pem; }
  // A server certificate valid for every name (DNS) and for 127.0.0.1 and ::1.
  CertifiedKey issue(const std::vector<std::string>& names) const;

 private:
  CertifiedKey ca_;
};

}  // namespace nalvo::testing
