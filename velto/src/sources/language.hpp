// One vocabulary of language codes for what providers write about languages:
// short tags ("en", "eng", "en_US", "pt-BR"), names ("English", "Español",
// "日本語"), labels ("English (SDH)"), numbers where text belongs, and
// markers such as "sub", "dub" or "original". Codes are lower-case; a
// well-formed tag keeps its subtags ("pt-br", "es-419"), a name maps to a
// two-letter code or "zh-hans"/"zh-hant", and "und" is an undetermined
// language. Nothing here fails: unusable input gives no value or "und".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace velto {

inline constexpr std::string_view kUndetermined = "und";

// A JSON value read as text: a string trimmed (none when that leaves
// nothing), an integer that fits 64 signed bits in decimal, else none.
// `value` is null for a missing member.
std::optional<std::string> json_text_value(const nlohmann::json* value);

// The members a track's language is read from; only string members count.
struct TrackLanguageFields {
  std::optional<std::string_view> language;
  std::optional<std::string_view> lang;
  std::optional<std::string_view> srclang;
  std::optional<std::string_view> label;
};

// The code of the first usable language tag among "language", "lang" and
// "srclang", else of the words of that tag and the label, else "und".
std::string track_language(const TrackLanguageFields& fields);

// The same for a JSON value, normally an object with some of those members.
std::string normalize_track_language(const nlohmann::json& value);

// The code of a bare name, code or marker ("Hindi", "pt-BR", "sub").
std::string normalize_language_name(std::string_view text);

}  // namespace velto
