/*
 * Tests how loosely typed JSON and free-form names are reduced to language tags. A scalar is first
 * read as trimmed text or refused; a track's tag members are then tried before its label, and
 * "und" is the answer when nothing matches. Plain names and already extracted fields have entry
 * points of their own, which are checked against the same kinds of input.
 */
#include "velto/src/sources/language.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace velto {
namespace {

using json = nlohmann::json;

TEST(JsonTextValue, ReadsStringsAndIntegers) {
  struct Case {
    json value;
    std::optional<std::string> expected;
  };
  // Integers must fit a signed 64-bit value, so 9223372036854775807 is read and the next one up is
  // refused. Numbers written as 1e2 or 2.0 are refused although they are whole, because the JSON
  // parser stores them as floating point. Text that is blank after trimming counts as absent, and
  // trimming covers the two non-ASCII spaces as well.
  const Case cases[] = {
      {42, "42"},
      {-7, "-7"},
      {json(9223372036854775807LL), "9223372036854775807"},
      {json(-9223372036854775807LL - 1), "-9223372036854775808"},
      {json(9223372036854775808ULL), std::nullopt},
      {json(18446744073709551615ULL), std::nullopt},
      {1.5, std::nullopt},
      {json::parse("1e2"), std::nullopt},
      {json::parse("2.0"), std::nullopt},
      {"  a b \t", "a b"},
      {"\xC2\xA0\xE3\x80\x80", std::nullopt},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {json::array({"x"}), std::nullopt},
      {json::object({{"a", "x"}}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_text_value(&c.value), c.expected) << c.value.dump();
  // A null pointer stands for a missing member and differs from a pointer to a JSON null, though
  // both give no text.
  EXPECT_EQ(json_text_value(nullptr), std::nullopt);
}

TEST(NormalizeTrackLanguage, TagsThenWords) {
  struct Case {
    json track;
    std::string expected;
  };
  // The inner braces build a JSON object, since nlohmann reads a list of string-led pairs that
  // way. Tags are lower-cased, underscores become hyphens and known three-letter codes shrink, so
  // "fre-CA" gives "fr-ca" while "xyz" stays. The values und, mul and zxx, like a number, pass the
  // question on to the next member. Text that is no well-formed tag is searched for language
  // words, as "Portuguese (Brazil)" gives "pt". Only whole words match, so "englishman" finds
  // nothing.
  const Case cases[] = {
      {{{"language", "en_US"}}, "en-us"},
      {{{"language", "ENG"}}, "en"},
      {{{"language", "fre-CA"}}, "fr-ca"},
      {{{"language", "eng-US"}}, "en-us"},
      {{{"language", "pt_BR"}}, "pt-br"},
      {{{"language", "spa"}}, "es"},
      {{{"language", "xyz"}}, "xyz"},
      {{{"language", "es-419"}}, "es-419"},
      {{{"language", "zh-Hant-TW"}}, "zh-hant-tw"},
      {{{"language", " ja "}}, "ja"},
      {{{"language", "und"}, {"srclang", "ja"}}, "ja"},
      {{{"language", "MUL"}, {"lang", "de"}, {"srclang", "ja"}}, "de"},
      {{{"language", 5}, {"lang", "ko"}}, "ko"},
      {{{"language", "zxx"}, {"label", "Deutsch"}}, "de"},
      {{{"lang", "x-klingon"}}, "und"},
      {{{"language", "en-"}}, "en"},   // not well formed, but the word "en" matches
      {{{"language", "fr-"}}, "und"},  // no row has the word "fr"
      {{{"language", "en--us"}}, "en"},
      {{{"language", "en-toolongsub"}}, "en"},
      {{{"label", "Chinese (Traditional)"}}, "zh-hant"},
      {{{"label", "Simplified Chinese"}}, "zh-hans"},
      {{{"label", "Chinese"}}, "zh"},
      {{{"label", "Traditional"}}, "und"},
      {{{"label", "ENGLISH"}}, "en"},
      {{{"label", "\xD0\xA0\xD0\xA3\xD0\xA1\xD0\xA1\xD0\x9A\xD0\x98\xD0\x99"}}, "und"},  // РУССКИЙ stays upper-case
      {{{"label", "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"}}, "ru"},  // русский
      {{{"label", "English / Espa\xC3\xB1ol"}}, "en"},
      {{{"label", "Espa\xC3\xB1ol (Latino)"}}, "es"},
      {{{"label", "Korean (Chinese)"}}, "zh"},  // the Chinese row comes first
      {{{"label", "English / Japanese"}}, "en"},
      {{{"label", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}}, "ja"},
      {{{"label", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"}}, "ko"},
      {{{"label", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"}}, "ar"},
      {{{"label", "Fran\xC3\xA7" "ais"}}, "fr"},
      {{{"label", "Portugu\xC3\xAAs (Brasil)"}}, "pt"},
      {{{"label", "English (SDH)"}}, "en"},
      {{{"label", "englishman"}}, "und"},
      {{{"label", 5}}, "und"},
      {{{"language", "english"}}, "en"},
      {{{"language", "Portuguese (Brazil)"}}, "pt"},
      {{{"language", "English"}, {"label", "Full"}}, "en"},
      {{{"language", "abcd"}}, "und"},
      {{{"language", "ab1"}}, "und"},
      {{{"language", "sub"}}, "sub"},  // a well-formed three-letter tag stays as it is
      {{{"label", "Greek"}}, "el"},
      {json::object(), "und"},
      {json("en"), "und"},
      {json(nullptr), "und"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_track_language(c.track), c.expected) << c.track.dump();
}

TEST(NormalizeLanguageName, NamesThenTrackRules) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Here "SUB" gives "und", whereas the track rules above keep "sub" as a three-letter tag. Words
  // such as "Original" and "multi" name no language either. Real tags still pass through the tag
  // rules, so "pt-BR" gives "pt-br" and "jpn" gives "ja".
  const Case cases[] = {
      {"  Hindi  ", "hi"},  {"SUB", "und"},         {"", "und"},           {"   ", "und"},
      {"English", "en"},    {"pt-BR", "pt-br"},      {"Filipino", "tl"},    {"Klingon", "und"},
      {"Original", "und"},  {"multi", "und"},        {"Bengali", "bn"},     {"\xC3\x9Ardu", "und"},
      {"jpn", "ja"},        {"Japanese", "ja"},      {"Persian", "fa"},     {"ORIYA", "or"},
      {"Tamil", "ta"},      {"es-419", "es-419"},    {"Simplified Chinese", "zh-hans"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_language_name(c.name), c.expected) << c.name;
}

TEST(TrackLanguage, ReadsOnlyWhatIsGiven) {
  EXPECT_EQ(track_language({}), "und");
  EXPECT_EQ(track_language({.language = "JPN"}), "ja");
  EXPECT_EQ(track_language({.label = "Japanese"}), "ja");
  // A language of "und" does not end the search; the label is still consulted.
  EXPECT_EQ(track_language({.language = "und", .label = "English"}), "en");
}

}  // namespace
}  // namespace velto
