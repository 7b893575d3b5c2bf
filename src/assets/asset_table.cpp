/*
 * Serves the compiled-in front end. A request path loses its query and fragment, is
 * percent-decoded and normalized, and is then matched against a list of candidate entry paths; the
 * first entry found is Brotli-decompressed and typed by its extension. Each lookup is a linear
 * scan of the entries and decompresses afresh, with nothing cached between calls. hash_sources
 * joins the table's script hashes with any hashes listed for the page.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace ruvane::assets {

namespace {

// Maps one hex digit of either case to 0..15, or returns -1 so that percent_decode keeps a
// malformed escape as it is.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const AssetEntry* find_entry(const AssetTable& table, std::string_view path) {
  const auto found = std::ranges::find(table.entries, path, &AssetEntry::path);
  return found == table.entries.end() ? nullptr : &*found;
}

// The request's path without query or fragment, as the web view names it.
std::string_view path_part(std::string_view target) {
  // When neither '?' nor '#' appears, find_first_of returns npos and substr keeps the whole
  // target; for example, "/a?x#y" gives "/a".
  return target.substr(0, target.find_first_of("?#"));
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must lie inside the text; for "%41" (size 3), i=0 passes because 2 < 3,
    // while a "%4" at the end is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view content_type_of(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  return "application/octet-stream";
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 16384> chunk{};
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // Each call fills at most one 16384-byte chunk. The loop goes on while the decoder needs more
  // room and stops on success, on an error, or on a need for more input, which means the stream
  // was cut short since all of it was given.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out,
                                           nullptr);
    // next_out has moved past the bytes just written, so only those are appended, including on the
    // last call or a failing one.
    out.insert(out.end(), chunk.data(), next_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // One complete stream, and nothing after it.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::optional<Asset> lookup_asset(const AssetTable& table, std::string_view request_path) {
  std::string path = percent_decode(path_part(request_path));
  // For example, "/docs/" becomes "docs", and both "/" and "" become "index.html".
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For "docs" the candidates are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The
  // last one makes any unknown path fall back to the index page.
  const std::array candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                              std::string("/index.html")};
  for (const auto& candidate : candidates) {
    const AssetEntry* entry = find_entry(table, candidate);
    if (entry == nullptr) continue;
    auto bytes = brotli_decompress(entry->brotli);
    if (!bytes) return std::nullopt;  // cannot happen: the table is made at build time
    return Asset{std::move(*bytes), content_type_of(entry->path)};
  }
  return std::nullopt;
}

std::vector<std::string> hash_sources(const AssetTable& table, std::string_view page_path) {
  std::vector<std::string> sources = table.script_hashes;
  // The page's hashes follow the shared script hashes; a page that is not in the map gets only the
  // script hashes.
  if (const auto page = table.page_hashes.find(std::string(page_path)); page != table.page_hashes.end()) {
    sources.insert(sources.end(), page->second.begin(), page->second.end());
  }
  return sources;
}

}  // namespace ruvane::assets
