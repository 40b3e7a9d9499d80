// A fake of the movie and show catalogue service over TLS on a TestNetwork:
// two mirrors, each its own server, answering the service's five GET paths
// ("/api/home", "/api/search", "/api/discover", "/api/season",
// "/api/details", scripted with their queries), with TMDB-shaped documents
// whose images live on a fake TMDB image host that no request ever reaches.
//
//   FakeCatalogue catalogue(network);
//   catalogue.on("/api/details?id=550&type=movie", json_reply(200, details));  // both mirrors
//   catalogue.mirror(0).route("GET", "/api/home").reply(503);                 // the first only
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_anime_services.hpp"
#include "testing/fake_service.hpp"
#include "testing/test_network.hpp"

namespace nalvo::testing {

class FakeCatalogue {
 public:
  static constexpr std::string_view kSiteHost = "www.fake-catalogue.net";
  static constexpr std::string_view kImageHost = "image.fake-tmdb.net";

  explicit FakeCatalogue(TestNetwork& network,
                         std::array<std::string, 2> hosts = {"api.fake-catalogue.net", "mirror.fake-catalogue.net"});

  // "https://host" of mirror 0 or 1, as NALVO_ENDPOINT_CATALOGUE_API and
  // NALVO_ENDPOINT_CATALOGUE_API_MIRROR would name them.
  std::string base(std::size_t mirror) const;
  // "https://www.fake-catalogue.net", as NALVO_ENDPOINT_CATALOGUE_SITE would name it.
  static std::string site();
  // "https://image.fake-tmdb.net/", as NALVO_ENDPOINT_TMDB_IMAGES would name it.
  static std::string image_base();
  // An image address on the fake TMDB host at TMDB's original size.
  static std::string image(std::string_view file);

  // Both mirrors answer `path_and_query` with `reply`.
  FakeCatalogue& on(std::string_view path_and_query, const Reply& reply);
  FakeService& mirror(std::size_t index) { return *mirrors_[index]; }
  // Requests mirror `index` received for `path_and_query`.
  std::size_t count(std::size_t index, std::string_view path_and_query) const;
  // Every request to either mirror, mirror 0's first.
  std::vector<Recorded> journal() const;

 private:
  std::array<std::string, 2> hosts_;
  std::array<FakeService*, 2> mirrors_{};
};

// TMDB-shaped documents as the catalogue serves them: snake-case members,
// full image addresses on the fake image host.
nlohmann::json catalogue_movie(std::string_view id, std::string_view title, std::string_view release_date,
                               double vote_average);
nlohmann::json catalogue_show(std::string_view id, std::string_view name, std::string_view first_air_date,
                              double vote_average);
// {"success": true, "results": [...], "page", "total_pages", "total_results"}
nlohmann::json catalogue_page(const nlohmann::json& results, int page, int total_pages, int total_results);

}  // namespace nalvo::testing
