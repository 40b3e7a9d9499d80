/*
 * Checks the table of web files compiled into the program, from the paths it holds to the way
 * pages, lookup and media types use it. The tests read that table through `embedded_assets()` and
 * `get_embedded_asset()`. File names carry a hash that changes with the build, so tests reach such
 * a file through its pattern: `asset_matching` takes an entry of `kExpectedFiles` by its position
 * and returns the record it matches. The page tests then search the HTML for the exact tags built
 * from those paths and compare the positions found. The media type tests at the end work mainly on
 * made-up paths and need the table only for the last check.
 */
#include "portun/src/assets/embedded_assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <string_view>

namespace portun::assets {
namespace {

// The files of today's web build; the table follows whatever the build
// writes, so this list changes with the chunks.
const std::array<std::regex, 16> kExpectedFiles = [] {
  // Eight characters, with the hyphen last in the class so that it stands for itself. The patterns
  // are used with `regex_match`, which needs the whole path to fit: "assets/main-AbC_-123.js"
  // matches, and one more character before ".js" does not.
  const std::string h = "[A-Za-z0-9_-]{8}";
  // The tests below pick entries by position (2 and 3 for the main page's script and style, 4 and
  // 5 for the player's, 12 for the logo). A pattern inserted in the middle shifts them, and those
  // indexes must then change too.
  return std::array<std::regex, 16>{
      std::regex("index\\.html"),
      std::regex("player\\.html"),
      std::regex("assets/main-" + h + "\\.js"),
      std::regex("assets/main-" + h + "\\.css"),
      std::regex("assets/player-" + h + "\\.js"),
      std::regex("assets/player-" + h + "\\.css"),
      std::regex("assets/shared-" + h + "\\.js"),
      std::regex("assets/shared-" + h + "\\.css"),
      std::regex("assets/icons-" + h + "\\.js"),
      std::regex("assets/preact-" + h + "\\.js"),
      std::regex("assets/hls-" + h + "\\.js"),
      std::regex("assets/hls\\.worker-" + h + "\\.js"),
      std::regex("assets/nalvo-logo-" + h + "\\.png"),
      std::regex("assets/dialogs-" + h + "\\.js"),
      std::regex("assets/tvNavigation-" + h + "\\.js"),
      std::regex("assets/rolldown-runtime-" + h + "\\.js"),
  };
}();

// A view of the record's bytes, not a copy. The length comes from the record, so a zero byte
// inside a file does not end the text.
std::string_view text_of(const EmbeddedAsset& asset) {
  return {reinterpret_cast<const char*>(asset.data.data()), asset.data.size()};
}

// The checks are EXPECT and not ASSERT because ASSERT returns without a value, which a function
// returning a digest cannot do. After a failed check the digest is still returned and compared by
// the caller.
std::array<std::uint8_t, 32> sha256_of(std::span<const std::byte> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(length, digest.size());
  return digest;
}

// Returns the first match and throws when there is none, which gtest reports as a failure of the
// calling test. The reference outlives the local `table`, so this relies on `embedded_assets()`
// giving a view of lasting records and not a container that owns them.
const EmbeddedAsset& asset_matching(const std::regex& pattern) {
  const auto table = embedded_assets();
  const auto found = std::ranges::find_if(table, [&](const EmbeddedAsset& a) {
    return std::regex_match(std::string(a.path), pattern);
  });
  if (found == table.end()) throw std::runtime_error("no embedded file matches");
  return *found;
}

TEST(EmbeddedAssets, TableHoldsExactlyTheBuiltFilesSortedByPath) {
  const auto table = embedded_assets();
  // The equal size matters as much as the patterns: with 16 records and 16 patterns that each
  // match exactly one, no unexpected file can hide in the table.
  ASSERT_EQ(table.size(), kExpectedFiles.size());
  // Finds the first neighbours where the left path is greater than or equal to the right one, so a
  // repeated path fails as well as a wrong order. `string_view` compares characters as unsigned
  // bytes, hence "assets/..." comes before "index.html".
  EXPECT_TRUE(std::ranges::adjacent_find(table, std::ranges::greater_equal{}, &EmbeddedAsset::path) ==
              table.end())
      << "paths must be strictly ascending byte-wise";
  for (const auto& pattern : kExpectedFiles) {
    const auto matches = std::ranges::count_if(table, [&](const EmbeddedAsset& a) {
      return std::regex_match(std::string(a.path), pattern);
    });
    EXPECT_EQ(matches, 1);
  }
}

TEST(EmbeddedAssets, RecordsCarryDigestTimesAndContent) {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_FALSE(asset.data.empty());
    EXPECT_EQ(sha256_of(asset.data), asset.sha256);
    // Stops here when the time is missing, since the next line dereferences it.
    ASSERT_TRUE(asset.modified.has_value());
    EXPECT_GT(*asset.modified, 1'577'836'800u);  // after 2020-01-01
    EXPECT_FALSE(asset.created.has_value());
    // The content must start at an address that is a multiple of 16.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(asset.data.data()) % 16, 0u);
    // Paths are stored relative and with forward slashes, the form in which the pages name the
    // files after "./".
    EXPECT_FALSE(asset.path.starts_with('/'));
    EXPECT_EQ(asset.path.find('\\'), std::string_view::npos);
  }
}

TEST(EmbeddedAssets, LogoIsAPng) {
  const auto& logo = asset_matching(kExpectedFiles[12]);
  // The eight-byte PNG signature. It holds no zero byte, so the literal converts to a view of its
  // full length.
  EXPECT_TRUE(text_of(logo).starts_with("\x89PNG\r\n\x1a\n"));
}

// The pages must name the hashed files exactly as embedded, or they load nothing.
TEST(EmbeddedAssets, PagesReferenceOnlyEmbeddedFiles) {
  // Captures the path without the leading "./", as the table stores it:
  // `href="./assets/main-AbC_-123.css"` gives "assets/main-AbC_-123.css". The raw string needs its
  // `re` delimiter because the pattern itself contains a parenthesis followed by a quote.
  const std::regex reference(R"re((?:src|href)="\./(assets/[^"]+)")re");
  for (const auto page : {"index.html", "player.html"}) {
    SCOPED_TRACE(page);
    const EmbeddedAsset* asset = get_embedded_asset(page);
    ASSERT_NE(asset, nullptr);
    // A named string, because the regex iterators and their matches point into it for the whole
    // loop.
    const std::string html(text_of(*asset));
    std::set<std::string> referenced;
    for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
      referenced.insert((*it)[1].str());
    }
    // Guards the loop below, which would pass without checking anything if the pattern stopped
    // matching. The set counts a file once, however often the page names it, as with the logo's
    // two links.
    EXPECT_GE(referenced.size(), 6u);
    for (const auto& path : referenced) EXPECT_NE(get_embedded_asset(path), nullptr) << path;
  }
  const std::string index(text_of(*get_embedded_asset("index.html")));
  EXPECT_NE(index.find(asset_matching(kExpectedFiles[2]).path), std::string::npos);
  const std::string player(text_of(*get_embedded_asset("player.html")));
  EXPECT_NE(player.find(asset_matching(kExpectedFiles[4]).path), std::string::npos);
  EXPECT_NE(player.find(asset_matching(kExpectedFiles[10]).path), std::string::npos);
}

// Position of `needle` in `text`, failing the test when it is missing.
std::size_t position_of(std::string_view text, std::string_view needle) {
  // Finds the first occurrence only. A missing needle gives `npos`, the largest value, which would
  // satisfy a later "less than" on its right side; the check here is what reports it.
  const auto at = text.find(needle);
  EXPECT_NE(at, std::string_view::npos) << "missing: " << needle;
  return at;
}

// Must equal the built tag byte for byte: `crossorigin` stands before `href`, and the tag closes
// with ">" where the icon links close with " />".
std::string link_to(std::string_view rel, const EmbeddedAsset& asset) {
  return std::string("<link rel=\"") + std::string(rel) + "\" crossorigin href=\"./" + std::string(asset.path) + "\">";
}

TEST(EmbeddedAssets, CataloguePageHeadAndShell) {
  const std::string_view page = text_of(*get_embedded_asset("index.html"));
  const std::string_view required[] = {
      "<html lang=\"en\">",
      "<meta charset=\"utf-8\" />",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\" />",
      "<meta name=\"referrer\" content=\"no-referrer\" />",
      "<meta property=\"og:title\" content=\"Nalvo\" />",
      "<meta property=\"og:description\" content=\"Browse movies, shows, and anime.\" />",
      "<meta name=\"theme-color\" content=\"#050505\" />",
      "<title>Nalvo</title>",
      "<style>body{background:#050505}</style>",
      "<body class=\"watch-view\">",
      "<main id=\"app\" class=\"app-shell meow\"></main>",
  };
  // The returned positions are dropped: each fragment must be present, in whatever order.
  for (const auto fragment : required) position_of(page, fragment);

  const auto& logo = asset_matching(kExpectedFiles[12]);
  position_of(page, "<link rel=\"icon\" type=\"image/png\" href=\"./" + std::string(logo.path) + "\" />");
  position_of(page, "<link rel=\"apple-touch-icon\" href=\"./" + std::string(logo.path) + "\" />");

  // The TV script must see the viewport element and run before any style sheet.
  const auto viewport = position_of(page, "name=\"viewport\"");
  const auto tv_script = position_of(page, "NalvoTV");
  const auto script = position_of(page, "<script type=\"module\" crossorigin src=\"./" +
                                            std::string(asset_matching(kExpectedFiles[2]).path) + "\">");
  const auto preact = position_of(page, link_to("modulepreload", asset_matching(kExpectedFiles[9])));
  const auto paths = position_of(page, link_to("modulepreload", asset_matching(kExpectedFiles[8])));
  const auto shared = position_of(page, link_to("modulepreload", asset_matching(kExpectedFiles[6])));
  const auto shared_css = position_of(page, link_to("stylesheet", asset_matching(kExpectedFiles[7])));
  const auto own_css = position_of(page, link_to("stylesheet", asset_matching(kExpectedFiles[3])));
  // Each comparison starts where the last one ended, so together they fix one sequence from the
  // viewport element to the page's own style sheet.
  EXPECT_LT(viewport, tv_script);
  EXPECT_LT(tv_script, script);
  EXPECT_LT(script, preact);
  EXPECT_LT(preact, paths);
  EXPECT_LT(paths, shared);
  EXPECT_LT(shared, shared_css);
  // Between rules of equal weight the later sheet wins, so this order lets the page's own styles
  // override the shared ones.
  EXPECT_LT(shared_css, own_css);
  EXPECT_EQ(page.find("hls-"), std::string_view::npos) << "the catalogue must not load hls.js";
  // The episode dialogs and TV navigation come later, when they are needed.
  EXPECT_EQ(page.find(asset_matching(kExpectedFiles[13]).path), std::string_view::npos);
  EXPECT_EQ(page.find(asset_matching(kExpectedFiles[14]).path), std::string_view::npos);
}

TEST(EmbeddedAssets, PlayerPageHeadAndShell) {
  const std::string_view page = text_of(*get_embedded_asset("player.html"));
  const std::string_view required[] = {
      "<html lang=\"en\">",
      "<meta charset=\"utf-8\" />",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\" />",
      "<meta name=\"referrer\" content=\"no-referrer\" />",
      "<meta name=\"theme-color\" content=\"#000000\" />",
      "<title>Nalvo Player</title>",
      "<div id=\"player-root\"></div>",
  };
  for (const auto fragment : required) position_of(page, fragment);

  const auto tv_script = position_of(page, "NalvoTV");
  const auto script = position_of(page, "<script type=\"module\" crossorigin src=\"./" +
                                            std::string(asset_matching(kExpectedFiles[4]).path) + "\">");
  const auto preact = position_of(page, link_to("modulepreload", asset_matching(kExpectedFiles[9])));
  const auto paths = position_of(page, link_to("modulepreload", asset_matching(kExpectedFiles[8])));
  const auto shared = position_of(page, link_to("modulepreload", asset_matching(kExpectedFiles[6])));
  // Unlike the catalogue, the player preloads hls.js, after the shared script and before the style
  // sheets.
  const auto hls = position_of(page, link_to("modulepreload", asset_matching(kExpectedFiles[10])));
  const auto shared_css = position_of(page, link_to("stylesheet", asset_matching(kExpectedFiles[7])));
  const auto own_css = position_of(page, link_to("stylesheet", asset_matching(kExpectedFiles[5])));
  EXPECT_LT(tv_script, script);
  EXPECT_LT(script, preact);
  EXPECT_LT(preact, paths);
  EXPECT_LT(paths, shared);
  EXPECT_LT(shared, hls);
  EXPECT_LT(hls, shared_css);
  EXPECT_LT(shared_css, own_css);
}

TEST(EmbeddedAssets, PlayerHandsTheWorkerAddressToHls) {
  const std::string player(text_of(asset_matching(kExpectedFiles[4])));
  // Only the file name is searched for in the script, without the "assets/" directory.
  const std::string worker(asset_matching(kExpectedFiles[11]).path.substr(std::string_view("assets/").size()));
  EXPECT_NE(player.find(worker), std::string::npos);
  EXPECT_NE(player.find("workerPath"), std::string::npos);
}

TEST(EmbeddedAssets, EveryPathFindsItsOwnRecord) {
  for (const EmbeddedAsset& asset : embedded_assets()) {
    // Compares addresses, not contents: the lookup must return the table's own record. The same
    // holds below for the path written with backslashes.
    EXPECT_EQ(get_embedded_asset(asset.path), &asset) << asset.path;
    std::string backslashed(asset.path);
    std::ranges::replace(backslashed, '/', '\\');
    EXPECT_EQ(get_embedded_asset(backslashed), &asset) << backslashed;
  }
}

TEST(EmbeddedAssets, LookupIsExactAndCaseSensitive) {
  const std::string main_js(asset_matching(kExpectedFiles[2]).path);
  // Lookup does not trim, decode, resolve "./", add an ending or ignore case. The last entry gives
  // its length, 11, to keep the zero byte after the ten characters of "index.html"; without it the
  // view would end there and the file would be found.
  const std::string_view misses[] = {
      "",
      "/",
      "/index.html",
      "Index.html",
      "INDEX.HTML",
      "index.htm",
      "index.html/",
      "index.html ",
      "./index.html",
      "%69ndex.html",
      "assets",
      "assets/",
      "assets\\",
      "player",
      "favicon.ico",
      "api/watch/home",
      std::string_view("index.html\0", 11),
  };
  for (const auto path : misses) EXPECT_EQ(get_embedded_asset(path), nullptr) << '"' << path << '"';

  // Built from a real hashed name, where `substr(7)` drops "assets/", so each differs from an
  // existing path by a small slip.
  const std::string near_misses[] = {
      "/" + main_js,
      "assets//" + main_js.substr(7),
      "assets/./" + main_js.substr(7),
      main_js.substr(0, main_js.size() - 1),
      main_js + "x",
  };
  for (const auto& path : near_misses) EXPECT_EQ(get_embedded_asset(path), nullptr) << path;

  ASSERT_NE(get_embedded_asset("assets\\" + main_js.substr(7)), nullptr);
  // The record keeps its stored path with the forward slash, not the spelling it was asked by.
  EXPECT_EQ(get_embedded_asset("assets\\" + main_js.substr(7))->path, main_js);
}

TEST(MediaTypes, ExtensionOfLastSegment) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> extension;
  };
  // The extension follows the last dot of the last segment, and either slash ends a segment. A dot
  // that opens the segment does not count, so ".hidden" has none while "..js" gives "js"; "." and
  // ".." have none. "file." gives an empty extension, which is not the same as no extension.
  const Case cases[] = {
      {"index.html", "html"},
      {"assets/main-AbC_-123.js", "js"},
      {"a/b.tar.gz", "gz"},
      {"dir.d/file", std::nullopt},
      {"dir.d\\file", std::nullopt},
      {"dir\\file.css", "css"},
      {"noext", std::nullopt},
      {".hidden", std::nullopt},
      {"assets/.hidden", std::nullopt},
      {"assets\\.js", std::nullopt},
      {"..", std::nullopt},
      {"assets/..", std::nullopt},
      {".", std::nullopt},
      {"..js", "js"},
      {".hidden.png", "png"},
      {"file.", ""},
      {"a.js/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_of(c.path), c.extension) << c.path;
}

TEST(MediaTypes, LookupIgnoresLetterCase) {
  struct Case {
    std::string_view path;
    std::string_view type;
  };
  // A missing, empty, unknown, overlong or non-ASCII extension gives "application/octet-stream".
  // Only the last extension counts, so "a/b.tar.gz" is gzip.
  const Case cases[] = {
      {"index.html", "text/html"},
      {"player.HTML", "text/html"},
      {"assets/main-AbC_-123.js", "text/javascript"},
      {"assets\\main-AbC_-123.js", "text/javascript"},
      {"x.Js", "text/javascript"},
      {"x.mjs", "text/javascript"},
      {"assets/main.css", "text/css"},
      {"a.CSS", "text/css"},
      {"logo.PnG", "image/png"},
      {"x.json", "application/json"},
      {"x.svg", "image/svg+xml"},
      {"x.woff2", "font/woff2"},
      {"x.webmanifest", "application/manifest+json"},
      {"x.m3u8", "application/vnd.apple.mpegurl"},
      {"x.vtt", "text/vtt"},
      {"x.txt", "text/plain"},
      {"a/b.tar.gz", "application/gzip"},
      {"noext", "application/octet-stream"},
      {".js", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"file.", "application/octet-stream"},
      {"x.unknownext", "application/octet-stream"},
      {"x.averyveryverylongextension", "application/octet-stream"},
      {"x.j\xC3\xA9", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type_for(c.path), c.type) << c.path;
}

TEST(MediaTypes, EveryEmbeddedFileHasItsType) {
  const std::pair<std::string_view, std::string_view> by_ending[] = {
      {".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".png", "image/png"}};
  for (const EmbeddedAsset& asset : embedded_assets()) {
    const auto rule = std::ranges::find_if(by_ending, [&](const auto& r) { return asset.path.ends_with(r.first); });
    // A file with an ending outside the four above stops the test, so a new kind of file needs its
    // type stated here as well.
    ASSERT_NE(rule, std::ranges::end(by_ending)) << asset.path;
    EXPECT_EQ(media_type_for(asset.path), rule->second) << asset.path;
  }
}

}  // namespace
}  // namespace portun::assets
