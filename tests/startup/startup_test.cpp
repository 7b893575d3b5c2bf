// Start-up pieces that need no window: the state registry, the TLS provider,
// the configuration and its thread.
#include <gtest/gtest.h>

#include <algorithm>

#include "audio_engine/audio_engine_state.hpp"
#include "main/app_config.hpp"
#include "main/config_thread.hpp"
#include "main/state_registry.hpp"
#include "signaling/signaling_state.hpp"
#include "signaling/tls_provider.hpp"

using namespace ruvane;

namespace {

// The registry is keyed by type. A second manage of the same type returns an error naming the
// fully qualified type, and get keeps returning the value stored by the first call. A type that
// was never managed reads back as nullptr.
TEST(StateRegistry, HoldsOneValuePerTypeAndRefusesASecondWithTheTypesFullName) {
  startup::StateRegistry registry;
  auto first = registry.manage(std::make_unique<signaling::SignalingState>());
  ASSERT_TRUE(first);
  EXPECT_EQ(registry.get<signaling::SignalingState>(), *first);
  EXPECT_EQ(registry.get<audio_engine::AudioEngineState>(), nullptr);

  auto second = registry.manage(std::make_unique<signaling::SignalingState>());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "state for type 'ruvane::signaling::SignalingState' is already being managed");
  EXPECT_EQ(registry.get<signaling::SignalingState>(), *first);
}

// The provider is process-wide, so the first assertion holds only if nothing earlier in this test
// process installed it. A second install reports the already-installed error.
TEST(TlsProvider, InstallsOnceForTheProcess) {
  ASSERT_TRUE(signaling::install_tls_crypto_provider());
  const auto again = signaling::install_tls_crypto_provider();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "installing the TLS crypto provider failed: a process-wide provider is already installed");
}

TEST(AppConfig, IdentityAndTheOneWindow) {
  // With an empty argument the context still carries the fixed product identity, a single main
  // window, no content security policy, and a grant limited to that window and local pages.
  const auto context = startup::app_context({});
  EXPECT_EQ(context.config.product_name, "Ruvane");
  EXPECT_EQ(context.config.version, (startup::SemanticVersion{0, 2, 1}));
  EXPECT_EQ(context.config.identifier, "app.ruvane.desktop");
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto& main = context.config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Ruvane");
  // Width, height, minimum width and minimum height are compared as one tuple, so a single failure
  // shows all four.
  EXPECT_EQ(std::tuple(main.width, main.height, main.min_width, main.min_height), std::tuple(520, 700, 400, 500));
  EXPECT_FALSE(context.config.content_security_policy);
  EXPECT_EQ(context.package.name, "Ruvane");
  EXPECT_EQ(context.package.package_name, "ruvane-app");
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.grant.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(context.grant.local_pages_only);
}

TEST(AppConfig, DefaultIconIsA32By32SquareOfOpaqueE53E3E) {
  const auto icon = startup::default_window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 RGBA bytes gives 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Steps one pixel (four bytes) at a time. ASSERT stops at the first wrong pixel instead of
  // reporting up to 1024 failures.
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ((std::array{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]}),
              (std::array<std::uint8_t, 4>{0xE5, 0x3E, 0x3E, 0xFF}));
  }
}

TEST(AppConfig, SemanticVersions) {
  EXPECT_EQ(startup::parse_semantic_version("10.20.30"), (startup::SemanticVersion{10, 20, 30}));
  // Each text must throw std::invalid_argument: too few or too many parts, an empty part,
  // non-digits, and a leading or trailing space, so surrounding whitespace is not trimmed.
  for (const char* bad : {"", "1", "1.2", "1.2.", "1.2.3.4", "1.2.x", "a.b.c", " 1.2.3", "1.2.3 "}) {
    EXPECT_THROW(startup::parse_semantic_version(bad), std::invalid_argument) << bad;
  }
}

TEST(ConfigThread, BuildsTheContextOnAThreadWithAnEightMebibyteStack) {
  assets::AssetTable table;
  table.script_hashes = {"'sha256-x'"};
  // The asset table is moved into the call, and the script_hashes check shows its contents end up
  // in the built context.
  const auto context = startup::build_context_on_config_thread(std::move(table));
  ASSERT_TRUE(context);
  EXPECT_EQ(context->assets.script_hashes, std::vector<std::string>{"'sha256-x'"});
  // 8388608 is 8 × 1024 × 1024 bytes.
  EXPECT_EQ(startup::config_thread_stack_bytes, 8388608u);
}

}  // namespace
