/*
 * Builds the program's fixed configuration. app_context parses the built-in version text once and
 * uses the result in both the AppConfig and the PackageInfo. It also takes over the asset table,
 * adds a generated default icon and grants the one window "main" its services.
 * parse_semantic_version reads exactly three dot-separated decimal numbers and throws
 * std::invalid_argument on anything else, so a malformed built-in text fails at start-up.
 */
#include "main/app_config.hpp"

#include <charconv>
#include <stdexcept>

namespace ruvane::startup {

SemanticVersion parse_semantic_version(const std::string& text) {
  SemanticVersion version;
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      if (at == end || *at != '.') throw std::invalid_argument("not a semantic version: " + text);
      ++at;
    }
    // from_chars accepts no sign or leading space and reports overflow of unsigned as an error, so
    // "1.-2.3" throws. The check next == at also rejects an empty part such as "1..3".
    const auto [next, error] = std::from_chars(at, end, *parts[i]);
    if (error != std::errc() || next == at) throw std::invalid_argument("not a semantic version: " + text);
    at = next;
  }
  // Trailing text after the third number, such as "1.2.3-rc", throws here.
  if (at != end) throw std::invalid_argument("not a semantic version: " + text);
  return version;
}

WindowIcon default_window_icon() {
  WindowIcon icon{32, 32, {}};
  icon.rgba.reserve(32 * 32 * 4);
  // Each of the 32 × 32 pixels gets the same four RGBA bytes, 4096 bytes in all, exactly the
  // reserved size.
  for (int pixel = 0; pixel < 32 * 32; ++pixel) icon.rgba.insert(icon.rgba.end(), {0xE5, 0x3E, 0x3E, 0xFF});
  return icon;
}

ApplicationContext app_context(assets::AssetTable table) {
  const SemanticVersion version = parse_semantic_version("0.2.1");
  AppConfig config{
      .product_name = "Ruvane",
      .version = version,
      .identifier = "app.ruvane.desktop",
      .windows = {WindowConfig{.label = "main",
                               .url = "index.html",
                               .title = "Ruvane",
                               .width = 520,
                               .height = 700,
                               .min_width = 400,
                               .min_height = 500}},
      .content_security_policy = std::nullopt,
      .packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                          "icons/icon.ico"},
      .frontend_build_folder = "frontend/dist",
  };
  return ApplicationContext{
      .config = std::move(config),
      .assets = std::move(table),
      .default_icon = default_window_icon(),
      .package = {.name = "Ruvane", .version = version, .authors = "", .description = "",
                  .package_name = "ruvane-app"},
      .grant = {.windows = {"main"},
                .local_pages_only = true,
                .services = {"path", "event", "window", "webview", "app", "image", "resources", "menu",
                             "tray"}},
  };
}

}  // namespace ruvane::startup
