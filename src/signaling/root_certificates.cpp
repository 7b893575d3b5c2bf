/*
 * Fills an OpenSSL context's trust store from PEM files. load_native_root_certificates takes the
 * file and directories from the environment, or OpenSSL's compiled-in defaults when neither
 * variable is set. It reads every certificate it can through the two helpers, which gather
 * failures as text in one shared list. One added certificate is enough to succeed; the errors are
 * reported only when none was added.
 */
#include "signaling/root_certificates.hpp"

#include "common/os_error.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace ruvane::signaling {
namespace {

struct BioFree {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};

// Unset and empty variables count alike, as absent.
std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Adds every PEM certificate of one file; returns how many were read.
int add_certificates_from(X509_STORE* store, const std::string& path, std::vector<std::string>& errors) {
  // Cleared first so that an open failure which leaves errno untouched is reported as ENOENT
  // instead of a stale value.
  errno = 0;
  std::unique_ptr<BIO, BioFree> bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    errors.push_back("could not open " + path + ": " + os_error_text(errno != 0 ? errno : ENOENT));
    ERR_clear_error();
    return 0;
  }
  int count = 0;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // Only additions the store accepts are counted.
    if (X509_STORE_add_cert(store, certificate) == 1) ++count;
    // Freed whether or not it was added: the store holds its own reference.
    X509_free(certificate);
  }
  // The end of the file shows as a "no start line" error; files that hold
  // no certificate (or other PEM objects) are skipped quietly.
  ERR_clear_error();
  return count;
}

int add_certificates_from_directory(X509_STORE* store, const std::string& path, std::vector<std::string>& errors) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(path, ec);
  if (ec) {
    errors.push_back("could not read directory " + path + ": " + os_error_text(ec.value()));
    return 0;
  }
  int count = 0;
  for (const auto& entry : entries) {
    std::error_code type_error;
    // An entry whose type cannot be read is skipped without adding an error.
    if (!entry.is_regular_file(type_error)) continue;  // follows symbolic links
    count += add_certificates_from(store, entry.path().string(), errors);
  }
  return count;
}

}  // namespace

std::expected<void, std::string> load_native_root_certificates(SSL_CTX* context) {
  auto file = environment("SSL_CERT_FILE");
  auto directory = environment("SSL_CERT_DIR");
  // The defaults apply only when both variables are absent; setting one leaves the other unused.
  if (!file && !directory) {
    file = X509_get_default_cert_file();
    directory = X509_get_default_cert_dir();
  }
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  std::vector<std::string> errors;
  int count = 0;
  if (file) count += add_certificates_from(store, *file, errors);
  if (directory) {
    // Like OpenSSL, a directory setting may list several, separated by ':'.
    std::string_view rest = *directory;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string one(rest.substr(0, colon));
      if (!one.empty()) count += add_certificates_from_directory(store, one, errors);
      // For "/a::/b" this reads /a, skips the empty middle part, then reads /b; with no colon
      // left, rest becomes empty and the loop ends.
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // Success even when other paths failed, as long as something was added.
  if (count > 0) return {};

  std::string list;
  for (const std::string& error : errors) {
    if (!list.empty()) list += ", ";
    list += error;
  }
  return std::unexpected("no native root CA certificates found (errors: [" + list + "])");
}

}  // namespace ruvane::signaling
