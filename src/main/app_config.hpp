#pragma once
// The program's built-in configuration: its identity, its one window, its
// permissions, its icon and the compiled-in front end. Built once at
// start-up; nothing changes it afterwards.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"

namespace ruvane::startup {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers and nothing else; throws
// std::invalid_argument otherwise (the texts it reads are built in).
SemanticVersion parse_semantic_version(const std::string& text);

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the program's own origin
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  // No maximum size and no position: the system places the window.
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;  // none
  // Used only when the program is packaged or built.
  std::vector<std::string> packaging_icons;
  std::string frontend_build_folder;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// A square of raw RGBA pixels, rows from the top.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// What the window's pages may use beyond the commands: the default
// permission set of each built-in service, for the one window and only
// pages of the program's own origin.
struct PermissionGrant {
  std::vector<std::string> windows;
  bool local_pages_only = true;
  std::vector<std::string> services;
};

struct ApplicationContext {
  AppConfig config;
  assets::AssetTable assets;
  WindowIcon default_icon;
  PackageInfo package;
  PermissionGrant grant;
};

// The application context, taking over the asset table. Runs on the
// configuration thread at start-up.
ApplicationContext app_context(assets::AssetTable table);

// The icon every window without one of its own gets: 32 × 32, #E53E3E.
WindowIcon default_window_icon();

}  // namespace ruvane::startup
