/*
 * Reduces the ways providers write a language to one code, trying exact knowledge before guesses.
 * A track's first counting tag is used as it stands when it is well formed, with its primary
 * shortened where the table knows it; otherwise its words and those of the label are searched in
 * tables whose row order settles conflicts. Bare names go through a table of names and markers
 * first and then take the same path. Everything works on lower-case text, since the tables are
 * lower-case and compared byte for byte. The tables are constant and no state is kept between
 * calls.
 */
#include "velto/src/sources/language.hpp"

#include "platform/text/unicode.hpp"
#include "velto/src/sources/json_members.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace velto {
namespace {

namespace unicode = platform::unicode;

// One row of an exact lookup; `from` has to be written in lower case, because the keys are lowered
// before the search.
struct CodeOf {
  std::string_view from;
  std::string_view code;
};

// ISO 639-2 primaries that providers write, mapped to their 639-1 codes.
constexpr CodeOf kThreeLetterPrimaries[] = {
    {"eng", "en"}, {"jpn", "ja"}, {"spa", "es"}, {"fra", "fr"}, {"fre", "fr"}, {"deu", "de"},
    {"ger", "de"}, {"por", "pt"}, {"zho", "zh"}, {"chi", "zh"}, {"kor", "ko"}, {"ara", "ar"},
    {"rus", "ru"}, {"ita", "it"}, {"ind", "id"}, {"tha", "th"}, {"vie", "vi"}, {"tur", "tr"},
    {"msa", "ms"}, {"may", "ms"}, {"nld", "nl"}, {"dut", "nl"}, {"hin", "hi"}, {"pol", "pl"},
};

// Words of labels, tried row by row; the first row with a matching word wins.
// The Chinese row is a substring test and sits between rows 9 and 11.
struct WordRow {
  // Rows with fewer than three words leave the other slots empty, and the matcher skips those.
  std::array<std::string_view, 3> words;
  std::string_view code;
};
constexpr std::array<WordRow, 9> kWordRowsBeforeChinese{{
    {{"english", "eng", "en"}, "en"},
    {{"indonesian"}, "id"},
    {{"thai"}, "th"},
    {{"spanish", "espa\xC3\xB1ol"}, "es"},
    {{"french", "fran\xC3\xA7" "ais"}, "fr"},
    {{"german", "deutsch"}, "de"},
    {{"portuguese", "portugu\xC3\xAAs"}, "pt"},
    {{"japanese", "jpn", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"}, "ja"},
    {{"arabic", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9"}, "ar"},
}};
constexpr std::array<WordRow, 11> kWordRowsAfterChinese{{
    {{"korean", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"}, "ko"},
    {{"russian", "\xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9"}, "ru"},
    {{"italian"}, "it"},
    {{"turkish"}, "tr"},
    {{"vietnamese"}, "vi"},
    {{"malay"}, "ms"},
    {{"danish"}, "da"},
    {{"norwegian"}, "no"},
    {{"swedish"}, "sv"},
    {{"ukrainian"}, "uk"},
    {{"greek"}, "el"},
}};

// Names and markers that a bare name is looked up in before its words.
constexpr CodeOf kNames[] = {
    {"", "und"},          {"sub", "und"},        {"dub", "und"},       {"mul", "und"},
    {"raw", "und"},       {"auto", "und"},       {"multi", "und"},     {"default", "und"},
    {"original", "und"},  {"urdu", "ur"},        {"odia", "or"},       {"oriya", "or"},
    {"hindi", "hi"},      {"tamil", "ta"},       {"dutch", "nl"},      {"czech", "cs"},
    {"farsi", "fa"},      {"persian", "fa"},     {"telugu", "te"},     {"bangla", "bn"},
    {"bengali", "bn"},    {"polish", "pl"},      {"hebrew", "he"},     {"kannada", "kn"},
    {"marathi", "mr"},    {"punjabi", "pa"},     {"finnish", "fi"},    {"tagalog", "tl"},
    {"filipino", "tl"},   {"gujarati", "gu"},    {"romanian", "ro"},   {"malayalam", "ml"},
    {"hungarian", "hu"},
};

// The first equal row wins, and the returned view points at constant table text, so it stays valid
// after the call.
template <std::size_t N>
std::optional<std::string_view> lookup(const CodeOf (&table)[N], std::string_view key) {
  for (const auto& entry : table) {
    if (entry.from == key) return entry.code;
  }
  return std::nullopt;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9'); }

// A member's tag when it counts: trimmed, ASCII lower-case, not empty and not
// one of the markers for no particular language.
std::optional<std::string> counting_tag(std::optional<std::string_view> member) {
  if (!member) return std::nullopt;
  std::string tag = unicode::ascii_lower(unicode::trim_white_space(*member));
  if (tag.empty() || tag == "und" || tag == "mul" || tag == "zxx") return std::nullopt;
  // Providers also write "en_US"; with hyphens the later steps need to know only one separator,
  // and this one becomes "en-us".
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

// A primary of two or three letters, then subtags of one to eight letters
// or digits.
bool is_well_formed(std::string_view tag) {
  std::size_t at = 0;
  bool primary = true;
  while (true) {
    // Taking the smaller value turns "not found" into the end of the tag, so the last subtag needs
    // no case of its own. A trailing hyphen, as in "en-", leads to one more round with an empty
    // subtag, which fails.
    const std::size_t dash = std::min(tag.find('-', at), tag.size());
    const std::string_view subtag = tag.substr(at, dash - at);
    const bool ok = primary ? subtag.size() >= 2 && subtag.size() <= 3 &&
                                  std::all_of(subtag.begin(), subtag.end(), is_ascii_letter)
                            : subtag.size() >= 1 && subtag.size() <= 8 &&
                                  std::all_of(subtag.begin(), subtag.end(), is_ascii_alnum);
    if (!ok) return false;
    if (dash == tag.size()) return true;
    at = dash + 1;
    primary = false;
  }
}

std::string code_of_well_formed(std::string_view tag) {
  const std::size_t dash = tag.find('-');
  const std::string_view primary = tag.substr(0, dash);
  // "spa-419" becomes "es-419", while a three-letter primary that the table lacks, such as "fil",
  // is kept as it is.
  std::string code(primary.size() == 3 ? lookup(kThreeLetterPrimaries, primary).value_or(primary) : primary);
  if (dash != std::string_view::npos) code += tag.substr(dash);
  return code;
}

template <std::size_t N>
std::optional<std::string_view> match_word_rows(const std::array<WordRow, N>& rows,
                                                const std::vector<std::string_view>& words) {
  // Rows are the outer loop, so the table's order decides and not the order of the words: "Spanish
  // English" gives "en", because the English row comes first.
  for (const auto& row : rows) {
    for (std::string_view word : words) {
      for (std::string_view candidate : row.words) {
        if (!candidate.empty() && word == candidate) return row.code;
      }
    }
  }
  return std::nullopt;
}

// Gives an empty view when the text does not name Chinese. The script may stand before or after
// the name, so "traditional chinese" and "chinese (traditional)" both give "zh-hant"; with neither
// script named the code is plain "zh".
std::string_view chinese_code(std::string_view search) {
  if (search.find("chinese") == std::string_view::npos) return {};
  if (search.find("traditional") != std::string_view::npos) return "zh-hant";
  if (search.find("simplified") != std::string_view::npos) return "zh-hans";
  return "zh";
}

std::string code_of_words(std::string_view tag, std::optional<std::string_view> label) {
  std::string search(tag);
  // The space keeps the end of the tag and the start of the label from running together into one
  // word.
  search += ' ';
  search += label ? unicode::ascii_lower(*label) : std::string(kUndetermined);
  // The words are views into `search`, which must stay unchanged while they are in use.
  const auto words = unicode::words(search);
  if (auto code = match_word_rows(kWordRowsBeforeChinese, words)) return std::string(*code);
  if (auto code = chinese_code(search); !code.empty()) return std::string(code);
  if (auto code = match_word_rows(kWordRowsAfterChinese, words)) return std::string(*code);
  return std::string(kUndetermined);
}

}  // namespace

std::optional<std::string> json_text_value(const nlohmann::json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    const std::string_view trimmed = unicode::trim_white_space(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  // Has to come before the signed test, which is true for unsigned numbers too. Reading
  // 9223372036854775808 as signed would not keep its value, so anything above the signed maximum
  // gives none.
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::to_string(number);
  }
  if (value->is_number_integer()) return std::to_string(value->get<std::int64_t>());
  return std::nullopt;
}

std::string track_language(const TrackLanguageFields& fields) {
  // The first tag that counts decides, even if it is not well formed: "English" in `language`
  // hides "ja" in `lang`. An "und" there does not count, and `lang` is asked next.
  std::optional<std::string> tag = counting_tag(fields.language);
  if (!tag) tag = counting_tag(fields.lang);
  if (!tag) tag = counting_tag(fields.srclang);
  if (tag && is_well_formed(*tag)) return code_of_well_formed(*tag);
  // With no tag left, the label alone speaks: "English (SDH)" holds the word "english" and gives
  // "en".
  return code_of_words(tag.value_or(""), fields.label);
}

std::string normalize_track_language(const nlohmann::json& value) {
  if (!value.is_object()) return track_language({});
  return track_language({
      .language = json_string_member(value, "language"),
      .lang = json_string_member(value, "lang"),
      .srclang = json_string_member(value, "srclang"),
      .label = json_string_member(value, "label"),
  });
}

std::string normalize_language_name(std::string_view text) {
  const std::string key = unicode::lower_case(unicode::trim_white_space(text));
  // Markers must be caught before the tag rules, because "sub", "dub" and "raw" are three letters
  // long and would pass as well-formed tags, coming back as language codes.
  if (auto code = lookup(kNames, key)) return std::string(*code);
  return track_language({.language = text, .label = text});
}

}  // namespace velto
