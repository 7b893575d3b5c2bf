#pragma once
// A fresh self-signed certificate for "localhost" (and 127.0.0.1) with its
// key, written as PEM files into a temporary folder for a wss test server.

#include <string>

namespace ruvane::testing {

struct CertificateFiles {
  std::string folder;
  std::string certificate;  // PEM
  std::string key;          // PEM
};

CertificateFiles make_self_signed_certificate(const std::string& common_name = "localhost");

}  // namespace ruvane::testing
