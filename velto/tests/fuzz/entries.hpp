// Fuzz entry points of the engine's readers of outside text. Each checks the
// reader's own invariants and aborts when one breaks. The replay test runs
// them over the committed corpus and deterministic mutations of it; a fuzzing
// engine builds one entry's file with its NALVO_FUZZ_* macro defined, which
// adds the LLVMFuzzerTestOneInput shape the engines call, and links libvelto.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::fuzz {

// Every playlist reader over the input as playlist text.
int hls_reader(const std::uint8_t* data, std::size_t size);

// The stream query parser over the input as a request target.
int stream_query(const std::uint8_t* data, std::size_t size);

// The readers of providers' loose JSON (tracks, languages, quality labels,
// titles subtitles) over the input as a JSON document.
int provider_json(const std::uint8_t* data, std::size_t size);

// The "bytes=" range reader over the input as a Range value, against several
// body lengths (a first line of digits names one more).
int range_header(const std::uint8_t* data, std::size_t size);

// The proxy key decoder and target check over the input as a key, and the
// page's encoding of the input as an address read back.
int proxy_key(const std::uint8_t* data, std::size_t size);

// The readers of the providers' replies (framex, megaplay, megavid, movy) and
// of their pages and media over the input as JSON, as page text and as bytes.
int provider_replies(const std::uint8_t* data, std::size_t size);

// The caching rules over the input as upstream header lines ("name: value"),
// the date and retry-after readers over each value, and the disk cache's
// entry header block over the input as a stored file.
int cache_headers(const std::uint8_t* data, std::size_t size);

}  // namespace velto::fuzz
