/*
 * Makes two P-256 keys and two X.509 certificates in memory with OpenSSL: a self-signed authority,
 * and a server certificate signed by it. One function builds both, told apart by a null issuer.
 * The authority's key is dropped once the PEM texts are made, so nothing more can be signed with
 * it.
 */
#include "tests/support/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace testsupport {

namespace {

template <auto Free>
struct OpenSslFree {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree<EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, OpenSslFree<X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree<BIO_free>>;

void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

// The context hands OpenSSL both certificates: the subject key identifier is hashed from the
// subject's public key, the authority key identifier is read from the issuer. The public key must
// therefore be set before this is called.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    // The certificate takes a copy, at the end of its list (-1), so the extension is still freed
    // here.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Signed by `issuer` with `issuer_key`, or by itself when issuer is null.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
                         EVP_PKEY* issuer_key) {
    CertPtr cert(X509_new());
    require(cert != nullptr, "certificate");
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from an hour before now until 7 * 24 * 3600 = 604800 seconds after it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // A self-signed certificate copies its own subject as issuer, so the name has to be complete
    // by now.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        // Clients check the address or host they connect to against this list; with it present the
        // common name is not consulted.
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // Signing comes last because the signature covers everything set above. It returns the
    // signature's length, or 0 on failure.
    require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
    return cert;
}

std::string pem_of(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    require(bio != nullptr && write(bio.get()) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // The bytes belong to the BIO, so they are copied out before it is freed.
    return std::string(data, static_cast<std::size_t>(size));
}

TestCertificates make_certificates() {
    KeyPtr ca_key(EVP_EC_gen("P-256"));
    KeyPtr server_key(EVP_EC_gen("P-256"));
    require(ca_key != nullptr && server_key != nullptr, "key");
    const CertPtr ca = make_certificate(ca_key.get(), "Corvane test CA", 1, nullptr, nullptr);
    const CertPtr server = make_certificate(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get());
    TestCertificates made;
    made.ca_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
    made.server_certificate_pem = pem_of([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
    made.server_key_pem = pem_of([&](BIO* bio) {
        // No cipher and no passphrase: the key is written unencrypted.
        return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    return made;
}

}  // namespace

const TestCertificates& test_certificates() {
    // Made on the first call, even when several threads make it at once; if that throws, the next
    // call tries again.
    static const TestCertificates made = make_certificates();
    return made;
}

}  // namespace testsupport
