/*
 * Checks that ASIO driver statuses map to named error kinds, and that each load error names
 * itself, with InitializationFailed adding its error kind's name in parentheses.
 */
#include "direct_asio/host_layer.hpp"

#include <gtest/gtest.h>

namespace ruvane::direct_asio {
namespace {

// Each status from -1000 down to -994 has its own name, and -1, -1001 and 1 all fall to
// UnknownError. Status 0, and the large positive status checked below, give no kind at all.
TEST(AsioErrorKinds, StatusesMapToNamedKinds) {
  const struct {
    std::int64_t status;
    std::string_view name;
  } cases[] = {{-1000, "NoDrivers"},    {-999, "HardwareMalfunction"}, {-998, "InvalidInput"},
               {-997, "BadMode"},       {-996, "HardwareStuck"},       {-995, "NoRate"},
               {-994, "ASE_NoMemory"},  {-1, "UnknownError"},          {-1001, "UnknownError"},
               {1, "UnknownError"}};
  for (const auto& c : cases) {
    const auto kind = error_kind_from_status(c.status);
    ASSERT_TRUE(kind.has_value()) << c.status;
    EXPECT_EQ(error_kind_name(*kind), c.name) << c.status;
  }
  EXPECT_EQ(error_kind_from_status(0), std::nullopt);
  EXPECT_EQ(error_kind_from_status(0x3F4847A0), std::nullopt);
  // InvalidBufferSize comes from no status in the table, yet it still has a name.
  EXPECT_EQ(error_kind_name(AsioErrorKind::InvalidBufferSize), "InvalidBufferSize");
}

TEST(LoadErrorNames, InitializationFailedCarriesItsKind) {
  using Kind = LoadError::Kind;
  EXPECT_EQ(LoadError{Kind::LoadDriverFailed}.name(), "LoadDriverFailed");
  EXPECT_EQ(LoadError{Kind::DriverAlreadyExists}.name(), "DriverAlreadyExists");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ((LoadError{Kind::InitializationFailed, AsioErrorKind::NoMemory}.name()),
            "InitializationFailed(ASE_NoMemory)");
}

}  // namespace
}  // namespace ruvane::direct_asio
