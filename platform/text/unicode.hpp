// The few Unicode facts that outside text is read with: which characters are
// white space, which make up a word, and how a name lower-cases. Outside text
// is UTF-8 that nobody checked, so every function here reads bytes that are
// not well-formed UTF-8 as characters of no class (never white space, never
// part of a word) instead of failing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::unicode {

// True for the characters with the White_Space property (space, tab, the
// line breaks, NEL, no-break space, the typographic spaces, ...).
bool is_white_space(char32_t c);

// A word character: Alphabetic, or a number of category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// Without the White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// Only the letters A to Z change; every other byte stays as it is.
std::string ascii_lower(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// The full Unicode lower-case mapping of every character ("ÉCOLE" gives
// "école", "İ" gives "i̇"); ill-formed bytes become U+FFFD.
std::string lower_case(std::string_view text);

// The maximal runs of word characters, in text order, as views into `text`.
std::vector<std::string_view> words(std::string_view text);

// The non-empty pieces between White_Space characters, in text order, as
// views into `text`.
std::vector<std::string_view> split_white_space(std::string_view text);

// How many characters (Unicode scalar values) `text` holds; each ill-formed
// sequence counts as one.
std::size_t character_count(std::string_view text);

}  // namespace platform::unicode
