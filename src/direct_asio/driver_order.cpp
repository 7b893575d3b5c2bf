/*
 * Orders ASIO driver names for trying. Each name gets a key of whether it differs from the
 * preferred name and a rank, and sort_drivers stable-sorts by that key. The rank comes from
 * searching a lowered copy of the name for fixed ASCII words. lower_for_search folds ASCII letters
 * plus the two non-ASCII characters whose lower case holds ASCII letters.
 */
#include "direct_asio/driver_order.hpp"

#include <algorithm>
#include <initializer_list>

namespace ruvane::direct_asio {
namespace {

// Only A to Z change. Every byte of a multibyte UTF-8 sequence is 0x80 or above, so lowering byte
// by byte never alters one.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Only ASCII letters fold, so names that differ in the case of any non-ASCII letter count as
  // different.
  return a.size() == b.size() &&
         std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  // This is a plain substring search, so a word also matches inside a longer word.
  return std::ranges::any_of(words, [&](std::string_view w) { return text.find(w) != text.npos; });
}

}  // namespace

std::string lower_for_search(std::string_view name) {
  static constexpr std::string_view kelvin = "\xE2\x84\xAA";             // U+212A
  static constexpr std::string_view capital_i_dot = "\xC4\xB0";          // U+0130
  static constexpr std::string_view i_combining_dot = "i\xCC\x87";       // i + U+0307
  std::string out;
  out.reserve(name.size());
  // The index moves past everything a step consumed, so a matched multibyte sequence is never
  // split or matched again halfway.
  for (std::size_t i = 0; i < name.size();) {
    const auto rest = name.substr(i);
    if (rest.starts_with(kelvin)) {
      out += 'k';
      i += kelvin.size();
    } else if (rest.starts_with(capital_i_dot)) {
      // Two input bytes become three here, so the output can outgrow its reserve.
      out += i_combining_dot;
      i += capital_i_dot.size();
    } else {
      out += ascii_lower(name[i]);
      ++i;
    }
  }
  return out;
}

int driver_rank(std::string_view name) {
  const auto lower = lower_for_search(name);
  // Ranks are checked from the highest down, so a name holding words of several ranks takes the
  // highest: "Realtek DirectSound" gives 3, not 1.
  if (contains_any(lower, {"direct sound", "directsound", "directx"})) return 3;
  if (contains_any(lower, {"asio4all", "generic low latency"})) return 2;
  if (contains_any(lower, {"realtek"})) return 1;
  return 0;
}

std::pair<bool, int> driver_sort_key(std::string_view name,
                                     const std::optional<std::string>& preferred) {
  // With no preferred name, every key starts with true and order falls to rank alone. Duplicates
  // of the preferred name all get false.
  const bool differs = !(preferred && equals_ignoring_ascii_case(*preferred, name));
  return {differs, driver_rank(name)};
}

std::vector<std::string> sort_drivers(const std::vector<std::string>& names,
                                      const std::optional<std::string>& preferred) {
  std::vector<std::pair<std::pair<bool, int>, std::string>> keyed;
  keyed.reserve(names.size());
  for (const auto& name : names) keyed.emplace_back(driver_sort_key(name, preferred), name);
  // Pairs compare false before true, then by ascending rank, so a preferred rank-3 driver precedes
  // an unpreferred rank-0 one. Equal keys keep the host's order.
  std::ranges::stable_sort(keyed, {}, [](const auto& entry) { return entry.first; });
  std::vector<std::string> sorted;
  sorted.reserve(keyed.size());
  for (auto& entry : keyed) sorted.push_back(std::move(entry.second));
  return sorted;
}

}  // namespace ruvane::direct_asio
