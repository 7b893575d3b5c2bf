/*
 * Loads OpenSSL's default provider for the whole process. A file-local atomic flag lets only the
 * first call proceed, and any OpenSSL failure is turned into text from the error queue.
 */
#include "signaling/tls_provider.hpp"

#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <atomic>

namespace ruvane::signaling {

namespace {
std::atomic<bool> installed{false};

// Reads only the oldest queued error; with an empty queue the text stays "unknown error". The
// buffer's size bounds what ERR_error_string_n writes.
std::string openssl_error() {
  char text[256] = "unknown error";
  if (const unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  return text;
}
}  // namespace

std::expected<void, std::string> install_tls_crypto_provider() {
  constexpr const char* failed = "installing the TLS crypto provider failed: ";
  // The flag is raised before any OpenSSL work, so it counts the attempt and not the success. Any
  // later call gets the "already installed" text, whatever this call's outcome. Two racing first
  // calls see exactly one winner.
  if (installed.exchange(true)) {
    return std::unexpected(std::string(failed) + "a process-wide provider is already installed");
  }
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
    return std::unexpected(failed + openssl_error());
  }
  // Kept loaded for the life of the process.
  if (OSSL_PROVIDER_load(nullptr, "default") == nullptr) return std::unexpected(failed + openssl_error());
  return {};
}

}  // namespace ruvane::signaling
