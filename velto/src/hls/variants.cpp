#include "velto/src/hls/variants.hpp"

#include "velto/src/hls/attributes.hpp"
#include "velto/src/hls/lines.hpp"
#include "velto/src/hls/resolve.hpp"
#include "velto/src/hls/tags.hpp"

namespace velto::hls {
namespace {

struct VariantNumbers {
  std::uint64_t bandwidth = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// "1280x720": split at the first lower-case 'x'; each side falls back to 0 on
// its own, so "1280x" still gives a width.
void read_resolution(std::string_view value, VariantNumbers& numbers) {
  const std::size_t x = value.find('x');
  if (x == std::string_view::npos) return;
  numbers.width = parse_decimal_u32(value.substr(0, x)).value_or(0);
  numbers.height = parse_decimal_u32(value.substr(x + 1)).value_or(0);
}

// Reads the numbers of one tag's attribute list, and its CODECS when asked
// for; the first occurrence of a key counts.
VariantNumbers read_variant(std::string_view attributes, std::string* codecs) {
  VariantNumbers numbers;
  bool resolution_seen = false, bandwidth_seen = false, codecs_seen = codecs == nullptr;
  AttributeCursor cursor(attributes);
  while (auto attribute = cursor.next()) {
    if (attribute->key == "RESOLUTION" && !resolution_seen) {
      resolution_seen = true;
      read_resolution(attribute->value, numbers);
    } else if (attribute->key == "BANDWIDTH" && !bandwidth_seen) {
      bandwidth_seen = true;
      numbers.bandwidth = parse_decimal_u64(attribute->value).value_or(0);
    } else if (attribute->key == "CODECS" && !codecs_seen) {
      codecs_seen = true;
      codecs->assign(attribute->value);
    }
  }
  return numbers;
}

// Calls `visit(attribute list)` for every "#EXT-X-STREAM-INF:" line.
template <typename Visit>
void for_each_stream_inf(std::string_view text, Visit&& visit) {
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    if (starts_with_tag(trimmed, tag::kStreamInf)) visit(trimmed.substr(tag::kStreamInf.size()));
  }
}

// Calls `visit(address line)` for every variant slot, in slot order.
template <typename Visit>
void for_each_variant_address(std::string_view text, Visit&& visit) {
  VariantLines lines;
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    if (lines.next(trimmed) == VariantLines::Role::Address) visit(trimmed);
  }
}

}  // namespace

bool is_multivariant_playlist(std::string_view text) {
  for (std::string_view line : Lines(text)) {
    const std::string_view trimmed = trim(line);
    if (starts_with_tag(trimmed, tag::kStreamInfName) || starts_with_tag(trimmed, tag::kMedia)) return true;
  }
  return false;
}

std::vector<PlaylistVariant> parse_stream_inf_variants(std::string_view text) {
  std::vector<PlaylistVariant> out;
  for_each_stream_inf(text, [&](std::string_view attributes) {
    PlaylistVariant variant{.index = out.size()};
    const VariantNumbers numbers = read_variant(attributes, &variant.codecs);
    variant.bandwidth = numbers.bandwidth;
    variant.width = numbers.width;
    variant.height = numbers.height;
    out.push_back(std::move(variant));
  });
  return out;
}

BestVariant best_variant(std::string_view text) {
  BestVariant best;
  for_each_stream_inf(text, [&](std::string_view attributes) {
    const VariantNumbers numbers = read_variant(attributes, nullptr);
    if (numbers.height > best.height ||
        (numbers.height == best.height && numbers.bandwidth > best.bandwidth)) {
      best = {.height = numbers.height, .bandwidth = numbers.bandwidth};
    }
  });
  return best;
}

VariantLines::Role VariantLines::next(std::string_view trimmed) {
  if (starts_with_tag(trimmed, tag::kStreamInf)) {
    waiting_ = true;
    slot_ = addresses_;
    return Role::StreamInf;
  }
  if (!waiting_) return Role::Other;
  slot_ = addresses_;
  if (trimmed.empty() || is_comment_or_tag(trimmed)) return Role::Between;
  waiting_ = false;
  ++addresses_;
  return Role::Address;
}

std::vector<std::optional<std::string>> master_variant_slots(std::string_view master_url,
                                                             std::string_view text) {
  const PlaylistBase base(master_url);
  std::vector<std::optional<std::string>> out;
  for_each_variant_address(text, [&](std::string_view address) { out.push_back(base.resolve(address)); });
  return out;
}

std::vector<std::string> master_variant_urls(std::string_view master_url, std::string_view text) {
  const PlaylistBase base(master_url);
  std::vector<std::string> out;
  for_each_variant_address(text, [&](std::string_view address) {
    if (auto resolved = base.resolve(address)) out.push_back(std::move(*resolved));
  });
  return out;
}

Result<std::string> filter_master_variants(std::string_view text, const std::vector<bool>& keep) {
  std::string out;
  out.reserve(text.size());
  VariantLines lines;
  bool keep_variant = true;
  std::size_t kept_variants = 0;
  for (std::string_view line : Lines(text)) {
    const bool joins_waiting_variant = lines.waiting();
    const auto role = lines.next(trim(line));
    if (role == VariantLines::Role::StreamInf && !joins_waiting_variant) {
      keep_variant = lines.slot() < keep.size() && keep[lines.slot()];
    }
    const bool keep_line = role == VariantLines::Role::Other || keep_variant;
    if (keep_line) {
      out += line;
      out += '\n';
    }
    if (role == VariantLines::Role::Address) {
      if (keep_variant) ++kept_variants;
      keep_variant = true;
    }
  }
  if (kept_variants == 0) return std::unexpected(StreamErrorKind::Upstream);
  return out;
}

}  // namespace velto::hls
