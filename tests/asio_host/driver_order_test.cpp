/*
 * Tests how ASIO drivers are ordered. driver_rank maps a name to a rank from words in its
 * lower-cased form, and a lower rank is tried first. sort_drivers puts the preferred driver first,
 * matched on the whole name ignoring ASCII case, and orders the rest by ascending rank, keeping
 * host order among equal ranks. driver_sort_key is the (not preferred, rank) pair, where false
 * sorts before true, so the preferred name leads.
 */
#include "direct_asio/driver_order.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ruvane::direct_asio {
namespace {

// One name with the rank driver_rank must give it.
struct RankCase {
  std::string name;
  int rank;
};

// Names the case readably in test listings and failure messages.
void PrintTo(const RankCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class DriverRank : public testing::TestWithParam<RankCase> {};

TEST_P(DriverRank, ByWordsInTheLowerCasedName) {
  EXPECT_EQ(driver_rank(GetParam().name), GetParam().rank) << GetParam().name;
}

// Ranks seen here: plain names 0, "realtek" 1, "asio4all" or "generic low latency" 2, "directx" or
// "directsound" 3.
INSTANTIATE_TEST_SUITE_P(
    Names, DriverRank,
    testing::Values(RankCase{"Studio USB ASIO", 0}, RankCase{"Realtek ASIO", 1},
                    RankCase{"ASIO4ALL v2", 2}, RankCase{"Generic Low Latency ASIO Driver", 2},
                    RankCase{"ASIO DirectX Full Duplex Driver", 3},
                    RankCase{"ASIO Direct Sound", 3}, RankCase{"DIRECTSOUND", 3},
                    // Both words: the DirectSound row is tried first.
                    RankCase{"Realtek DirectSound", 3}, RankCase{"asio4all directx", 3},
                    // Kelvin sign lower-cases to "k"; capital I with dot does not give "i".
                    RankCase{"REALTE\xE2\x84\xAA", 1}, RankCase{"D\xC4\xB0RECTX", 0},
                    RankCase{"", 0}));

// Host order, deliberately unlike rank order, so every expected list below shows a reordering.
const std::vector<std::string> installed{"Realtek ASIO", "ASIO4ALL", "Studio USB ASIO",
                                         "ASIO DirectX Full Duplex Driver"};

struct SortCase {
  std::optional<std::string> preferred;
  std::vector<std::string> expected;
};

void PrintTo(const SortCase& c, std::ostream* os) {
  if (c.preferred) {
    *os << "preferred \"" << *c.preferred << '"';
  } else {
    *os << "no preference";
  }
}

class SortDrivers : public testing::TestWithParam<SortCase> {};

// An unmatched preference, like "Not Installed" or the prefix "ASIO4AL", leaves the plain rank
// order 0, 1, 2, 3.
TEST_P(SortDrivers, PreferredFirstThenByRank) {
  EXPECT_EQ(sort_drivers(installed, GetParam().preferred), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Preferences, SortDrivers,
    testing::Values(
        SortCase{std::nullopt,
                 {"Studio USB ASIO", "Realtek ASIO", "ASIO4ALL", "ASIO DirectX Full Duplex Driver"}},
        SortCase{"asio4all",
                 {"ASIO4ALL", "Studio USB ASIO", "Realtek ASIO", "ASIO DirectX Full Duplex Driver"}},
        SortCase{"Not Installed",
                 {"Studio USB ASIO", "Realtek ASIO", "ASIO4ALL", "ASIO DirectX Full Duplex Driver"}},
        // ASCII case only, and the whole name: no prefix match.
        SortCase{"ASIO4AL",
                 {"Studio USB ASIO", "Realtek ASIO", "ASIO4ALL", "ASIO DirectX Full Duplex Driver"}},
        SortCase{"asio directx full duplex driver",
                 {"ASIO DirectX Full Duplex Driver", "Studio USB ASIO", "Realtek ASIO", "ASIO4ALL"}}));

// "B Interface" stays ahead of "A Interface" and "Realtek 2" ahead of "Realtek 1": equal ranks are
// not alphabetized.
TEST(SortDriversStability, EqualRanksKeepTheHostOrder) {
  const std::vector<std::string> names{"B Interface", "Realtek 2", "A Interface", "Realtek 1"};
  EXPECT_EQ(sort_drivers(names, std::nullopt),
            (std::vector<std::string>{"B Interface", "A Interface", "Realtek 2", "Realtek 1"}));
}

// Without a preference the key is (true, rank). A name equal to the preference ignoring ASCII case
// gets false, which sorts before any true.
TEST(DriverSortKey, DiffersUnlessPreferredEqualsIgnoringAsciiCase) {
  EXPECT_EQ(driver_sort_key("Realtek ASIO", std::nullopt), std::make_pair(true, 1));
  EXPECT_EQ(driver_sort_key("Realtek ASIO", "REALTEK asio"), std::make_pair(false, 1));
  // Non-ASCII bytes are compared as they are.
  EXPECT_EQ(driver_sort_key("\xC3\x84udio", "\xC3\xA4udio"), std::make_pair(true, 0));
}

}  // namespace
}  // namespace ruvane::direct_asio
