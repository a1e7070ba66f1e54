/*
 * Compares the packed interface table with the built folder on disk, feeds it a hand-made broken
 * entry, and checks the fixed values of the application context. The tests on real data build an
 * AssetTable over embedded_assets(), then ask it through find for an exact path or through lookup
 * for a path with a fallback. decompress turns an entry back into the bytes of the file.
 * MOONWAKE_UI_DIST has to be the same build the table was packed from, or the byte comparison
 * fails.
 */
#include "desktop/assets.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "desktop/context.hpp"

namespace moonwake::desktop {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The packed table holds every file of the built interface, byte for byte.
TEST(EmbeddedAssets, ServeEveryBuiltFileUnchanged) {
  const AssetTable table(embedded_assets());
  const fs::path dist = MOONWAKE_UI_DIST;
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Table paths start at the root and use forward slashes, so a file "assets/app.js" under dist
    // is looked up as "/assets/app.js".
    const std::string path = "/" + fs::relative(entry.path(), dist).generic_string();
    const Asset* asset = table.find(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(AssetTable::decompress(*asset), read_file(entry.path())) << path;
    // The stored form may be larger than the file, but by less than 32 bytes: a 100-byte file
    // passes with 131 stored bytes and fails with 132.
    EXPECT_LT(asset->stored_size, asset->served_size + 32) << path;
  }
  // Each file on disk was found above, so equal counts rule out extra entries in the table.
  EXPECT_EQ(table.all().size(), files);
  for (const char* path : {"/index.html", "/favicon.svg", "/favicon.png", "/apple-touch-icon.png", "/og-image.png"}) {
    EXPECT_NE(table.find(path), nullptr) << path;
  }
}

TEST(EmbeddedAssets, MediaTypesFollowTheExtension) {
  const AssetTable table(embedded_assets());
  for (const Asset& asset : table.all()) {
    const std::string_view path = asset.path;
    // A new kind of file in the build needs its own branch here, since the last branch expects an
    // empty type.
    const std::string_view expected = path.ends_with(".html") ? "text/html"
                                      : path.ends_with(".js") ? "text/javascript"
                                      : path.ends_with(".css") ? "text/css"
                                      : path.ends_with(".png") ? "image/png"
                                      : path.ends_with(".svg") ? "image/svg+xml"
                                                               : "";
    EXPECT_EQ(asset.media_type, expected) << path;
  }
  EXPECT_EQ(media_type_for("/notes.bin"), "application/octet-stream");
}

TEST(EmbeddedAssets, UnknownPathsGetThePage) {
  const AssetTable table(embedded_assets());
  for (const char* path : {"/", "/settings", "/signals/", "/assets/missing.js", "/index.htm", ""}) {
    const Asset* asset = table.lookup(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(asset->path, "/index.html") << path;
  }
  EXPECT_EQ(table.lookup("/favicon.svg")->path, "/favicon.svg");
}

TEST(EmbeddedAssets, DamagedBytesServeNothing) {
  const unsigned char junk[] = {1, 2, 3, 4, 5};
  // Five bytes that claim to unpack to 100, so decompress has to notice the damage and answer an
  // empty string.
  const Asset broken{"/index.html", "text/html", junk, sizeof junk, 100};
  EXPECT_EQ(AssetTable::decompress(broken), "");
  const AssetTable table(std::span<const Asset>(&broken, 1));
  // The address is compared, not the content: the table hands out entries of the caller's own
  // array, which must therefore outlive it. With no index page to fall back on, lookup gives null.
  EXPECT_EQ(table.lookup("/x"), &broken);
  EXPECT_EQ(AssetTable(std::span<const Asset>()).lookup("/"), nullptr);
}

TEST(AppContext, IdentityWindowAndIcon) {
  const AppContext context = generate_context();
  EXPECT_EQ(context.identity.product_name, "Moonwake");
  EXPECT_EQ(context.identity.version, product_version);
  EXPECT_EQ(context.identity.identifier, "com.moonwake.desktop");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.title, "\xe2\x9c\xa8 Moonwake \xe2\x80\x94 Your edge, enchanted");
  EXPECT_EQ(context.window.width, 1400);
  EXPECT_EQ(context.window.height, 900);
  EXPECT_NE(context.assets.find(context.icon_path), nullptr);
}

}  // namespace
}  // namespace moonwake::desktop
