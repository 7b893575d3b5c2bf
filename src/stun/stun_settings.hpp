#pragma once
// The STUN servers the engine asks, each a "host:port" text resolved each
// time it is used. The product uses the built-in ones; tests pass their own.

#include <string>

namespace ruvane::stun {

struct StunSettings {
  std::string stun_server_1;           // first query; reported as server_used
  std::string stun_server_2;           // second query, for the NAT type only
  std::string stun_server_2_fallback;  // used when stun_server_2 does not resolve
};

// Public STUN servers, fixed at build time.
inline StunSettings builtin_stun_settings() {
  return StunSettings{
      .stun_server_1 = "stun.cloudflare.com:3478",
      .stun_server_2 = "global.stun.twilio.com:3478",
      .stun_server_2_fallback = "stun.l.google.com:19302",
  };
}

}  // namespace ruvane::stun
