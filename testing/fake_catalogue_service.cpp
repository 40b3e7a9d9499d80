/*
 * Runs two catalogue mirrors as separate servers on a TestNetwork and builds the TMDB-shaped
 * documents they serve. A reply can be registered on both mirrors at once or on one alone, which
 * lets a test fail one and leave the other working. Requests are read back from each mirror's own
 * journal.
 */
#include "testing/fake_catalogue_service.hpp"

#include <fmt/format.h>

namespace nalvo::testing {

FakeCatalogue::FakeCatalogue(TestNetwork& network, std::array<std::string, 2> hosts) : hosts_(std::move(hosts)) {
  for (std::size_t i = 0; i < hosts_.size(); ++i) mirrors_[i] = &network.serve({hosts_[i]});
}

std::string FakeCatalogue::base(std::size_t mirror) const { return fmt::format("https://{}", hosts_[mirror]); }

std::string FakeCatalogue::site() { return fmt::format("https://{}", kSiteHost); }

std::string FakeCatalogue::image_base() { return fmt::format("https://{}/", kImageHost); }

std::string FakeCatalogue::image(std::string_view file) {
  return fmt::format("https://{}/t/p/original/{}", kImageHost, file);
}

FakeCatalogue& FakeCatalogue::on(std::string_view path_and_query, const Reply& reply) {
  // Each mirror's handler keeps its own copy of reply, so the caller's object may be gone when a
  // request arrives.
  for (auto* mirror : mirrors_) {
    mirror->route("GET", std::string(path_and_query)).handle([reply](const Recorded&) { return reply; });
  }
  return *this;
}

std::size_t FakeCatalogue::count(std::size_t index, std::string_view path_and_query) const {
  std::size_t n = 0;
  for (const auto& r : mirrors_[index]->journal()) {
    if (r.target == path_and_query) ++n;
  }
  return n;
}

// Joined by mirror, not by time, so the result does not show which mirror was asked first.
std::vector<Recorded> FakeCatalogue::journal() const {
  std::vector<Recorded> all;
  for (auto* mirror : mirrors_) {
    auto part = mirror->journal();
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// id must start with a number, because stoll throws otherwise: "550" becomes the number 550 in the
// document but stays text in the image file names.
nlohmann::json catalogue_movie(std::string_view id, std::string_view title, std::string_view release_date,
                               double vote_average) {
  return {{"id", std::stoll(std::string(id))},
          {"media_type", "movie"},
          {"title", title},
          {"original_title", title},
          {"release_date", release_date},
          {"vote_average", vote_average},
          {"vote_count", 1200},
          {"poster_path", FakeCatalogue::image(fmt::format("{}-poster.jpg", id))},
          {"backdrop_path", FakeCatalogue::image(fmt::format("{}-backdrop.jpg", id))},
          {"overview", fmt::format("The story of {}.", title)},
          {"genre_ids", {18, 53}},
          {"adult", false}};
}

// backdrop_path is null, overview is empty and vote_count is absent, so a reader of shows has to
// cope with missing details that catalogue_movie fills in.
nlohmann::json catalogue_show(std::string_view id, std::string_view name, std::string_view first_air_date,
                              double vote_average) {
  return {{"id", std::stoll(std::string(id))},
          {"media_type", "tv"},
          {"name", name},
          {"original_name", name},
          {"first_air_date", first_air_date},
          {"vote_average", vote_average},
          {"poster_path", FakeCatalogue::image(fmt::format("{}-poster.jpg", id))},
          {"backdrop_path", nullptr},
          {"overview", ""},
          {"origin_country", {"US"}}};
}

// The totals are written as given and not checked against results.
nlohmann::json catalogue_page(const nlohmann::json& results, int page, int total_pages, int total_results) {
  return {{"success", true},
          {"results", results},
          {"page", page},
          {"total_pages", total_pages},
          {"total_results", total_results}};
}

}  // namespace nalvo::testing
