#pragma once
// The order in which drivers are tried: the preferred driver first, then
// dedicated interface drivers before vendor on-board drivers, before
// generic wrappers, before DirectSound/DirectX emulations. Pure functions:
// any thread, not real-time safe (allocate).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvane::direct_asio {

// 3: "direct sound", "directsound" or "directx"; 2: "asio4all" or
// "generic low latency"; 1: "realtek"; 0: anything else. Searched in the
// name lower-cased (full Unicode lower-casing), in that order.
int driver_rank(std::string_view name);

// (differs, rank): differs is false only when `preferred` is given and
// equals `name` ignoring ASCII case.
std::pair<bool, int> driver_sort_key(std::string_view name,
                                     const std::optional<std::string>& preferred);

// A copy of `names`, stably sorted by driver_sort_key.
std::vector<std::string> sort_drivers(const std::vector<std::string>& names,
                                      const std::optional<std::string>& preferred);

// The name lower-cased as far as it matters for finding ASCII words: ASCII
// letters lowered; U+212A KELVIN SIGN becomes "k" and U+0130 (capital I
// with dot) becomes "i" + U+0307, as full Unicode lower-casing does; every
// other character's lower case is not ASCII and is kept as it is.
std::string lower_for_search(std::string_view name);

}  // namespace ruvane::direct_asio
