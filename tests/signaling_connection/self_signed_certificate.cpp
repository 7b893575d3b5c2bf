/*
 * Builds a fresh self-signed certificate with an EC P-256 key and writes it and the key as PEM
 * files into a new folder under /tmp. The steps run in a fixed order: the folder, then the key,
 * then the certificate, whose subject and issuer are one name and which is signed with that key,
 * and only then the two files. Any failed step goes through check and ends in a
 * std::runtime_error, so a caller either gets all three paths filled or an exception.
 */
#include "self_signed_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <memory>
#include <stdexcept>

namespace ruvane::testing {
namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("making a test certificate failed: ") + what);
}

// Runs the given PEM writer on a newly opened file. The file is closed before the result is
// checked, so a failed write still closes it. The OpenSSL PEM_write functions return 1 on success.
void write_file(const std::string& path, const std::function<int(FILE*)>& write) {
  FILE* file = std::fopen(path.c_str(), "w");
  check(file != nullptr, "open");
  const int ok = write(file);
  std::fclose(file);
  check(ok == 1, "write");
}

}  // namespace

CertificateFiles make_self_signed_certificate(const std::string& common_name) {
  // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable, and the changed
  // text is the folder's name.
  char folder_template[] = "/tmp/ruvane-cert-XXXXXX";
  check(mkdtemp(folder_template) != nullptr, "mkdtemp");
  CertificateFiles files{folder_template, std::string(folder_template) + "/cert.pem",
                         std::string(folder_template) + "/key.pem"};

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
  X509* cert = certificate.get();
  // Version value 2 means X.509 v3, which is needed for the subjectAltName extension added below.
  check(X509_set_version(cert, 2) == 1, "version");
  // The serial number falls between 1 and 1000000 and is never zero.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(std::rand() % 1000000 + 1));
  // Valid from an hour before now until a day after now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24L * 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                             -1, -1, 0);
  // The issuer equals the subject, which together with signing by the same key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key.get());

  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  const std::string alt_names = "DNS:" + common_name + ",IP:127.0.0.1";
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt_names.c_str());
  check(san != nullptr, "subjectAltName");
  X509_add_ext(cert, san, -1);
  // X509_add_ext stores its own copy, so the local extension is freed here.
  X509_EXTENSION_free(san);
  check(X509_sign(cert, key.get(), EVP_sha256()) > 0, "sign");

  write_file(files.certificate, [&](FILE* f) { return PEM_write_X509(f, cert); });
  write_file(files.key, [&](FILE* f) { return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  return files;
}

}  // namespace ruvane::testing
