// The movy API's servers: most deliver a title's original audio, six one
// dubbed language each. A server's name is also the path segment of its
// sources request and the server a movy source names.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace velto {

struct MovyServer {
  std::string_view name;
  std::string_view language;  // a language code, or "original": the title's own

  friend bool operator==(const MovyServer&, const MovyServer&) = default;
};

inline constexpr std::string_view kOriginalLanguage = "original";

// In the order the servers are tried when nothing else decides.
inline constexpr std::array<MovyServer, 18> MOVY_SERVERS{{
    {"miami", "original"},    {"boise", "original"},   {"nashville", "original"}, {"chicago", "original"},
    {"vegas", "original"},    {"reno", "original"},    {"oakland", "original"},   {"seattle", "original"},
    {"phoenix", "original"},  {"atlanta", "original"}, {"portland", "original"},  {"austin", "en"},
    {"dallas", "original"},   {"munich", "de"},        {"berlin", "de"},          {"paris", "fr"},
    {"delhi", "hi"},          {"cancun", "es"},
}};

// The language a server delivers for a title whose own language is `original`.
constexpr std::string_view effective_server_language(const MovyServer& server, std::string_view original) {
  return server.language == kOriginalLanguage ? original : server.language;
}

// The servers worth trying for `wanted` audio: every "original" server and
// those dubbed in `wanted`, the ones that deliver `wanted` first, table order
// otherwise. Texts compare byte for byte.
std::vector<MovyServer> movy_servers_for_language(std::string_view wanted, std::string_view original);

// True for one of the table's names, exactly.
bool is_movy_server_name(std::string_view name);

}  // namespace velto
