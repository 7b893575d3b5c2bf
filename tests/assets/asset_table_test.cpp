// The compiled-in front end: what the build tool made of the Vite output,
// and the lookup that the window and the test host share.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>

#include "assets/asset_table.hpp"
#include "support/test_host_process.hpp"

using namespace ruvane::assets;

namespace {

// Copies the bytes into a string, one char per byte, for comparing with decompressed text.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Takes the SHA-256 digest and base64-encodes it with EVP_EncodeBlock. The 32 digest bytes become
// 44 characters, which fit in 64. n leaves out the terminating NUL that EVP_EncodeBlock writes.
std::string base64_sha256(const std::vector<std::uint8_t>& bytes) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  unsigned char out[64];
  const int n = EVP_EncodeBlock(out, digest, SHA256_DIGEST_LENGTH);
  return {reinterpret_cast<const char*>(out), static_cast<std::size_t>(n)};
}

// Returns the first entry whose path ends with suffix. A missing entry is reported as a failure
// that names the suffix.
const AssetEntry& entry_ending(const AssetTable& table, std::string_view suffix) {
  const auto found = std::ranges::find_if(table.entries, [&](const AssetEntry& e) { return e.path.ends_with(suffix); });
  EXPECT_NE(found, table.entries.end()) << suffix;
  return *found;
}

// Exactly three entries: the page at /index.html, and a script and a style sheet whose paths start
// with /assets/index-. Each one decompresses to something non-empty.
TEST(AssetTable, HoldsThePageOneScriptAndOneStyleSheetEachAsOneCompleteBrotliStream) {
  const AssetTable table = compiled_asset_table();
  ASSERT_EQ(table.entries.size(), 3u);
  EXPECT_EQ(entry_ending(table, ".html").path, "/index.html");
  EXPECT_TRUE(entry_ending(table, ".js").path.starts_with("/assets/index-"));
  EXPECT_TRUE(entry_ending(table, ".css").path.starts_with("/assets/index-"));
  for (const auto& entry : table.entries) {
    const auto whole = brotli_decompress(entry.brotli);
    ASSERT_TRUE(whole) << entry.path;
    EXPECT_FALSE(whole->empty()) << entry.path;
    // Cut short, or followed by anything, it is no longer one complete stream.
    EXPECT_FALSE(brotli_decompress(entry.brotli.first(entry.brotli.size() - 1))) << entry.path;
    // Appending a single zero byte must already make decompression fail.
    std::vector<std::uint8_t> longer(entry.brotli.begin(), entry.brotli.end());
    longer.push_back(0);
    EXPECT_FALSE(brotli_decompress(longer)) << entry.path;
  }
}

// The single script hash takes the quoted 'sha256-<base64>' form of a Content-Security-Policy hash
// source. The page has no hashes of its own, and asking for the page's sources returns the
// script's hash.
TEST(AssetTable, TheOneScriptHashIsTheBase64Sha256OfTheDecompressedScript) {
  const AssetTable table = compiled_asset_table();
  const auto script = brotli_decompress(entry_ending(table, ".js").brotli);
  ASSERT_TRUE(script);
  ASSERT_EQ(table.script_hashes.size(), 1u);
  EXPECT_EQ(table.script_hashes[0], "'sha256-" + base64_sha256(*script) + "'");
  EXPECT_TRUE(table.page_hashes.empty());
  EXPECT_EQ(hash_sources(table, "/index.html"), table.script_hashes);
}

TEST(AssetTable, ThePageRefersToTheScriptAndStyleSheetUnderAssets) {
  const AssetTable table = compiled_asset_table();
  const std::string page = text(*brotli_decompress(entry_ending(table, ".html").brotli));
  for (const auto& entry : table.entries) {
    if (entry.path == "/index.html") continue;
    // substr(1) drops the leading slash, so /assets/index-x.js must appear in the page as
    // ./assets/index-x.js.
    EXPECT_NE(page.find("./" + std::string(entry.path.substr(1))), std::string::npos) << page;
  }
  EXPECT_NE(page.find("<div id=\"app\"></div>"), std::string::npos);
}

// Each of these paths, whether empty, without a slash, percent-encoded, upper-case or carrying a
// query, gets text/html and the decompressed page bytes.
TEST(AssetLookup, EveryPathThatNamesNoAssetGetsThePage) {
  const AssetTable table = compiled_asset_table();
  const std::string page = text(*brotli_decompress(entry_ending(table, ".html").brotli));
  for (const char* path : {"", "/", "/index.html", "index.html", "/index", "/index/", "/nothing/here", "/assets/",
                           "/%69ndex.html", "/INDEX.HTML", "/?query=1"}) {
    const auto asset = lookup_asset(table, path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->content_type, "text/html") << path;
    EXPECT_EQ(text(asset->bytes), page) << path;
  }
}

TEST(AssetLookup, ScriptAndStyleSheetByTheirExactPathsWithTheirTypes) {
  const AssetTable table = compiled_asset_table();
  // Each suffix is paired with the content type that its exact path must be served with.
  for (const auto& [suffix, type] : {std::pair{".js", "text/javascript"}, std::pair{".css", "text/css"}}) {
    const std::string path(entry_ending(table, suffix).path);
    const auto asset = lookup_asset(table, path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->content_type, type);
    EXPECT_EQ(asset->bytes, *brotli_decompress(entry_ending(table, suffix).brotli));
    // Case-sensitive: another case names nothing, so it is the page.
    std::string upper = path;
    // Upper-casing the whole path, /assets included, gives a path that names no asset, so the
    // lookup falls back to the page.
    std::ranges::transform(upper, upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(lookup_asset(table, upper)->content_type, "text/html");
  }
}

// Each well-formed %XX escape decodes, %2F included, and hex digits may be either case. An escape
// with non-hex digits, or one cut short at the end, stays as written.
TEST(AssetLookup, PercentDecoding) {
  EXPECT_EQ(percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%41%61"), "Aa");
  EXPECT_EQ(percent_decode(""), "");
}

// Starts a host process with --audio none and fetches over HTTP. Every page path, unknown ones
// included, answers 200 with the decompressed page. The script's exact path answers with the
// script's bytes.
TEST(AssetLookup, TheTestHostServesTheSameTableOnGet) {
  ruvane::testing::TestHostProcess host({"--audio", "none"});
  const AssetTable table = compiled_asset_table();
  const std::string page = text(*brotli_decompress(entry_ending(table, ".html").brotli));
  for (const char* path : {"/", "/index.html", "/index", "/no/such/asset"}) {
    const auto reply = ruvane::testing::http_request(host.port(), "GET", path);
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body, page) << path;
  }
  const std::string script(entry_ending(table, ".js").path);
  EXPECT_EQ(ruvane::testing::http_request(host.port(), "GET", script).body,
            text(*brotli_decompress(entry_ending(table, ".js").brotli)));
}

}  // namespace
