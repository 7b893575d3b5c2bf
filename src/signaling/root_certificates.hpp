#pragma once
// The trusted root certificates of the operating system's store, for the
// verification of a wss server: the OpenSSL default file and directory, or
// the ones that SSL_CERT_FILE and SSL_CERT_DIR name.
//
// Any thread; not real-time safe (reads files).

#include <openssl/ssl.h>

#include <expected>
#include <string>

namespace ruvane::signaling {

// Reads the roots anew and adds them to the context's trust store. Fails
// with "no native root CA certificates found (errors: [...])" when the store
// yields none; the list names what could not be read.
std::expected<void, std::string> load_native_root_certificates(SSL_CTX* context);

}  // namespace ruvane::signaling
