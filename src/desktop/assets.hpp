// The interface's files, packed into the program brotli-compressed at build time and served to
// the window's web view under the page's origin.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace moonwake::desktop {

struct Asset {
  std::string_view path;  // absolute, e.g. "/assets/index-abc123.js"
  std::string_view media_type;
  const unsigned char* stored = nullptr;  // brotli
  std::size_t stored_size = 0;
  std::size_t served_size = 0;
};

// The table generated from the built interface (asset_table.cpp in the build tree).
std::span<const Asset> embedded_assets();

// The media type served for a path, by its extension.
std::string_view media_type_for(std::string_view path);

class AssetTable {
 public:
  explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  // The asset at path, or the page itself for the root and every path not in the table (the
  // interface's screens have paths of their own). Null only when the table has no page.
  const Asset* lookup(std::string_view path) const;
  const Asset* find(std::string_view path) const;
  std::span<const Asset> all() const { return assets_; }

  // The served bytes; empty when the stored bytes do not decompress to the recorded size.
  static std::string decompress(const Asset& asset);

 private:
  std::span<const Asset> assets_;
};

}  // namespace moonwake::desktop
