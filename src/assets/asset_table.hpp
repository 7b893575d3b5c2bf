#pragma once
// The compiled-in front end: three files, each kept as one Brotli stream,
// made when the program is built (tools/embed-assets). One lookup serves the
// window's scheme handler and the test host's GET.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruvane::assets {

struct AssetEntry {
  std::string_view path;                   // "/index.html", "/assets/index-….js", ...
  std::span<const std::uint8_t> brotli;    // one complete Brotli stream
};

struct AssetTable {
  std::vector<AssetEntry> entries;
  // "'sha256-<Base64 of the decompressed script's SHA-256>'", one entry.
  std::vector<std::string> script_hashes;
  // Per-page hash sources: always empty.
  std::map<std::string, std::vector<std::string>> page_hashes;
};

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;  // "text/html", "text/javascript" or "text/css"
};

// The table made from the front end's build output (generated source).
// Builds a fresh value on each call; start-up builds it once, on the main
// thread. Any thread.
AssetTable compiled_asset_table();

// The asset a request path names: percent-decoded, a trailing "/" dropped,
// empty meaning index.html; then the exact path, the path + ".html", the
// path + "/index.html", and finally index.html itself. Decompresses on
// every call. Nothing only when the table has no page at all. Any thread.
std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view request_path);

// The hash sources for a page: the script hashes and the page's own (none).
std::vector<std::string> hash_sources(const AssetTable& table, std::string_view page_path);

// Decompresses one complete Brotli stream; nothing if it is not one.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream);

// The content type for a path by its extension.
std::string_view content_type_of(std::string_view path);

// Percent-decodes a URL path; an escape that is not two hex digits is kept as
// it stands.
std::string percent_decode(std::string_view text);

}  // namespace ruvane::assets
