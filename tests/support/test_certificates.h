#pragma once
// A throwaway certificate authority, made once per test process, and a server certificate it
// signed for 127.0.0.1 and localhost: clients trust it through SSL_CERT_FILE, so TLS code is
// tested with its checks on.

#include <string>

namespace testsupport {

struct TestCertificates {
    std::string ca_pem;
    std::string server_certificate_pem;
    std::string server_key_pem;
};

const TestCertificates& test_certificates();

}  // namespace testsupport
