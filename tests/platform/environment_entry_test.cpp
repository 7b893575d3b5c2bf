// One more environment entry for the length of a call, and for no one after.
#include "platform/environment_entry.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace ruvane::platform {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = ::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

int entries_named(std::string_view name) {
  int count = 0;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=') ++count;
  }
  return count;
}

struct EntryCase {
  const char* name;
  std::optional<std::string> before;  // the variable's value before the call, if any
};

class EnvironmentEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EnvironmentEntry, HoldsOnlyForTheCall) {
  const auto& row = GetParam();
  ::unsetenv(row.name);
  if (row.before) ::setenv(row.name, row.before->c_str(), 1);
  char** const table_before = environ;

  for (int call = 0; call < 2; ++call) {  // a second call takes the same way
    bool ran = false;
    with_environment_entry(row.name, "256/48000", [&] {
      ran = true;
      EXPECT_EQ(variable(row.name), "256/48000");
      EXPECT_EQ(entries_named(row.name), 1);
      EXPECT_NE(variable("PATH"), std::nullopt);  // the others stay
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(environ, table_before);
    EXPECT_EQ(variable(row.name), row.before);
  }
  ::unsetenv(row.name);
}

INSTANTIATE_TEST_SUITE_P(, EnvironmentEntry,
                         ::testing::Values(EntryCase{"RUVANE_TEST_NEW_ENTRY", std::nullopt},
                                           EntryCase{"RUVANE_TEST_REPLACED_ENTRY", "128/44100"}),
                         [](const ::testing::TestParamInfo<EntryCase>& row) {
                           return std::string(row.param.name);
                         });

// What another thread sets meanwhile stays, with the entry: its table was
// made from ours.
TEST(EnvironmentEntryChangedMeanwhile, KeepsWhatWasSet) {
  with_environment_entry("RUVANE_TEST_OVERLAID", "1",
                         [] { ::setenv("RUVANE_TEST_SET_MEANWHILE", "yes", 1); });
  EXPECT_EQ(variable("RUVANE_TEST_SET_MEANWHILE"), "yes");
  EXPECT_EQ(variable("RUVANE_TEST_OVERLAID"), "1");
  ::unsetenv("RUVANE_TEST_SET_MEANWHILE");
  ::unsetenv("RUVANE_TEST_OVERLAID");
}

}  // namespace
}  // namespace ruvane::platform
