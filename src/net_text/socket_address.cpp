/*
 * Parses and writes the socket-address text forms with a small cursor class that each parser wraps
 * around the whole input. Every read method either consumes a complete token or rewinds to where
 * it began, so read_socket_address can try the IPv4 form, rewind, and then try the bracketed IPv6
 * form. The public parse functions accept a result only when the cursor has reached the end of the
 * text, which is how trailing characters are rejected. The formatters rebuild the canonical text
 * from the byte arrays.
 */
#include "net_text/socket_address.hpp"

#include <cstddef>
#include <limits>
#include <span>

namespace ruvane::net_text {
namespace {

// A backtracking reader over the address text: every read either succeeds
// and moves on, or fails and leaves the position where it was.
class AddressText {
 public:
  explicit AddressText(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  bool read_char(char expected) {
    if (pos_ < text_.size() && text_[pos_] == expected) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Digits of the radix, at most `max_digits` (0: unbounded), the value
  // fitting in `limit`. Without `allow_leading_zero`, a number of more than
  // one digit may not start with 0.
  std::optional<std::uint64_t> read_number(unsigned radix, std::size_t max_digits, std::uint64_t limit,
                                           bool allow_leading_zero) {
    const std::size_t start = pos_;
    std::uint64_t value = 0;
    std::size_t count = 0;
    while (pos_ < text_.size()) {
      const int digit = digit_value(text_[pos_], radix);
      if (digit < 0) break;
      value = value * radix + static_cast<unsigned>(digit);
      ++count;
      ++pos_;
      // Checked after every digit, so the value never grows past limit times the radix and cannot
      // overflow, and the number fails as a whole instead of stopping early: with radix 10, at
      // most 3 digits and limit 255, "256" fails on its third digit and "1234" on its fourth,
      // rather than giving 25 or 123.
      if (value > limit || (max_digits != 0 && count > max_digits)) {
        pos_ = start;
        return std::nullopt;
      }
    }
    // "0" is accepted but "08" fails when leading zeros are not allowed; the port and scope
    // readers allow them, so ":080" is port 80.
    if (count == 0 || (!allow_leading_zero && count > 1 && text_[start] == '0')) {
      pos_ = start;
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::array<std::uint8_t, 4>> read_ipv4() {
    const std::size_t start = pos_;
    std::array<std::uint8_t, 4> ip{};
    for (std::size_t i = 0; i < ip.size(); ++i) {
      if (i > 0 && !read_char('.')) {
        pos_ = start;
        return std::nullopt;
      }
      // Each part is decimal, at most three digits, 0..255, with no leading zero.
      const auto part = read_number(10, 3, 255, false);
      if (!part) {
        pos_ = start;
        return std::nullopt;
      }
      ip[i] = static_cast<std::uint8_t>(*part);
    }
    return ip;
  }

  std::optional<std::array<std::uint8_t, 16>> read_ipv6() {
    const std::size_t start = pos_;
    std::array<std::uint16_t, 8> head{};
    // head_size counts the groups before a "::" or the end; all eight means there is no
    // compression.
    const auto [head_size, head_has_ipv4] = read_groups(head);
    if (head_size == head.size()) return to_bytes(head);
    // A dotted IPv4 part may only end the address.
    if (head_has_ipv4 || !read_char(':') || !read_char(':')) {
      pos_ = start;
      return std::nullopt;
    }
    // "::" stands for at least one zero group.
    std::array<std::uint16_t, 7> tail{};
    // The tail may fill only the slots left after the head and the one zero group "::" stands for:
    // with head "1:2" the tail gets at most 5, so "1:2::3:4:5:6:7" is read and "1:2::3:4:5:6:7:8"
    // leaves ":8" unread for at_end to reject.
    const std::size_t limit = head.size() - (head_size + 1);
    const auto [tail_size, tail_has_ipv4] = read_groups(std::span(tail).first(limit));
    (void)tail_has_ipv4;
    // The tail is right-aligned in head, and the zero-initialised slots between them are the
    // groups "::" stands for; "::1" gives head_size 0 and tail {1}, which lands in the last group.
    for (std::size_t i = 0; i < tail_size; ++i) head[head.size() - tail_size + i] = tail[i];
    return to_bytes(head);
  }

  std::optional<std::uint16_t> read_port() {
    const std::size_t start = pos_;
    // Without the colon nothing was consumed, so no rewind is needed.
    if (!read_char(':')) return std::nullopt;
    // The digit count is unbounded, but the value must fit 0..65535.
    const auto port = read_number(10, 0, std::numeric_limits<std::uint16_t>::max(), true);
    if (!port) {
      pos_ = start;
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(*port);
  }

  std::optional<std::uint32_t> read_scope_id() {
    const std::size_t start = pos_;
    if (!read_char('%')) return std::nullopt;
    // The scope id is decimal only, up to the 32-bit maximum.
    const auto scope = read_number(10, 0, std::numeric_limits<std::uint32_t>::max(), true);
    if (!scope) {
      pos_ = start;
      return std::nullopt;
    }
    return static_cast<std::uint32_t>(*scope);
  }

  std::size_t position() const { return pos_; }
  void rewind(std::size_t position) { pos_ = position; }

 private:
  static int digit_value(char c, unsigned radix) {
    int value = -1;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    // Letters count only in radix 16: in radix 10 'a' maps to 10, which is not below the radix, so
    // it ends a decimal number like any other non-digit.
    return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
  }

  static std::array<std::uint8_t, 16> to_bytes(const std::array<std::uint16_t, 8>& groups) {
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // High byte first, matching the network byte order of Ipv6SocketAddress::ip.
      bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
      bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xFF);
    }
    return bytes;
  }

  struct Groups {
    std::size_t count;
    bool ends_with_ipv4;
  };

  // Colon-separated hexadecimal groups, possibly ending in a dotted IPv4
  // address (which fills two groups and needs room for them).
  Groups read_groups(std::span<std::uint16_t> groups) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // A dotted IPv4 address fills two slots, so it is tried only while at least two remain.
      if (i + 1 < groups.size()) {
        const std::size_t start = pos_;
        if (i == 0 || read_char(':')) {
          if (const auto v4 = read_ipv4()) {
            groups[i] = static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]);
            groups[i + 1] = static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]);
            return {i + 2, true};
          }
        }
        // A failed IPv4 attempt also gives back the colon it consumed.
        pos_ = start;
      }
      const std::size_t start = pos_;
      std::optional<std::uint64_t> group;
      if (i == 0 || read_char(':')) group = read_number(16, 4, 0xFFFF, true);
      if (!group) {
        // The colon is given back too, so a following "::" is left whole for read_ipv6.
        pos_ = start;
        return {i, false};
      }
      groups[i] = static_cast<std::uint16_t>(*group);
    }
    return {groups.size(), false};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<SocketAddress> read_socket_address(AddressText& text) {
  const std::size_t start = text.position();
  if (auto ip = text.read_ipv4()) {
    if (auto port = text.read_port()) return Ipv4SocketAddress{*ip, *port};
  }
  text.rewind(start);
  if (!text.read_char('[')) return std::nullopt;
  const auto ip = text.read_ipv6();
  if (!ip) return std::nullopt;
  // An absent scope gives 0, which to_string leaves out; a '%' with no digits is rewound and then
  // fails the ']' check.
  const std::uint32_t scope_id = text.read_scope_id().value_or(0);
  if (!text.read_char(']')) return std::nullopt;
  const auto port = text.read_port();
  if (!port) return std::nullopt;
  return Ipv6SocketAddress{*ip, *port, 0, scope_id};
}

}  // namespace

std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text) {
  AddressText reader(text);
  auto address = read_socket_address(reader);
  if (!address || !reader.at_end()) return std::unexpected(std::string(invalid_socket_address_syntax));
  return *address;
}

std::optional<std::array<std::uint8_t, 4>> parse_ipv4_address(std::string_view text) {
  AddressText reader(text);
  auto ip = reader.read_ipv4();
  if (!ip || !reader.at_end()) return std::nullopt;
  return ip;
}

std::optional<std::array<std::uint8_t, 16>> parse_ipv6_address(std::string_view text) {
  AddressText reader(text);
  auto ip = reader.read_ipv6();
  if (!ip || !reader.at_end()) return std::nullopt;
  return ip;
}

std::string format_ipv4_address(const std::array<std::uint8_t, 4>& ip) {
  std::string out;
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(ip[i]);
  }
  return out;
}

std::string format_ipv6_address(const std::array<std::uint8_t, 16>& ip) {
  std::array<std::uint16_t, 8> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Two bytes per group, high byte first.
    groups[i] = static_cast<std::uint16_t>(ip[2 * i] << 8 | ip[2 * i + 1]);
  }
  // IPv4-mapped: ::ffff:a.b.c.d
  if (groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 && groups[4] == 0 &&
      groups[5] == 0xFFFF) {
    std::string out = "::ffff:";
    out += format_ipv4_address({ip[12], ip[13], ip[14], ip[15]});
    return out;
  }
  // The longest run of at least two zero groups; the first of equal runs.
  std::size_t best_start = 0;
  std::size_t best_length = 0;
  for (std::size_t i = 0; i < groups.size();) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < groups.size() && groups[j] == 0) ++j;
    // Strictly greater, so a later run of equal length never wins: 2001:db8:0:0:1:0:0:1 becomes
    // 2001:db8::1:0:0:1.
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j;
  }
  // A lone zero group is written as "0", not "::".
  if (best_length < 2) best_length = 0;

  static constexpr char hex[] = "0123456789abcdef";
  auto append_group = [](std::string& out, std::uint16_t group) {
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (static_cast<unsigned>(group) >> shift) & 0xFU;
      // Leading zero nibbles are skipped, but the last nibble is always written, so 0 becomes "0"
      // and 0x0db8 becomes "db8".
      if (nibble != 0 || started || shift == 0) {
        out.push_back(hex[nibble]);
        started = true;
      }
    }
  };
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    if (best_length != 0 && i == best_start) {
      out += "::";
      // The loop jumps to the run's last group; the rule below adds no ':' after "::", so a
      // leading run gives "::1" and an all-zero address gives "::".
      i += best_length - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out.push_back(':');
    append_group(out, groups[i]);
  }
  return out;
}

std::string to_string(const Ipv4SocketAddress& address) {
  std::string out = format_ipv4_address(address.ip);
  out.push_back(':');
  out += std::to_string(address.port);
  return out;
}

std::string to_string(const Ipv6SocketAddress& address) {
  std::string out = "[";
  out += format_ipv6_address(address.ip);
  // flow_info has no place in the text and is never written.
  if (address.scope_id != 0) {
    out.push_back('%');
    out += std::to_string(address.scope_id);
  }
  out += "]:";
  out += std::to_string(address.port);
  return out;
}

std::string to_string(const SocketAddress& address) {
  return std::visit([](const auto& a) { return to_string(a); }, address);
}

std::uint16_t port_of(const SocketAddress& address) noexcept {
  return std::visit([](const auto& a) { return a.port; }, address);
}

}  // namespace ruvane::net_text
