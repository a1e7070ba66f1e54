/*
 * Finds the embedded interface files by path, names their media types and unpacks their contents.
 * Returned pointers refer to entries of the table the AssetTable was built over, so they last as
 * long as that table.
 */
#include "desktop/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace moonwake::desktop {

std::string_view media_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (auto [ext, type] : types) {
    // Case-sensitive, and the order does not matter: "a.json" does not end with ".js".
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

const Asset* AssetTable::find(std::string_view path) const {
  for (const Asset& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

const Asset* AssetTable::lookup(std::string_view path) const {
  if (const Asset* asset = find(path)) return asset;
  return find("/index.html");
}

std::string AssetTable::decompress(const Asset& asset) {
  std::string out(asset.served_size, '\0');
  std::size_t size = out.size();
  // size goes in as the room available and comes back as the bytes written. Longer output fails in
  // the decoder, shorter output fails the comparison below.
  auto result = BrotliDecoderDecompress(asset.stored_size, asset.stored, &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.served_size) return {};
  return out;
}

}  // namespace moonwake::desktop
