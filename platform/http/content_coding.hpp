// Streaming encoders for the HTTP content codings, and the choice of one from
// a request's "accept-encoding".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/message.hpp"

namespace platform::http {

enum class Coding { gzip, deflate, br, zstd };

std::string_view coding_name(Coding coding);

// The coding to use for a request's "accept-encoding" value: the acceptable one
// (q > 0, "*" covering the unnamed) with the highest weight; ties prefer zstd,
// then br, gzip and deflate. None when the request accepts none of them.
std::optional<Coding> choose_coding(std::string_view accept_encoding);

// Compresses a body piece by piece at the codec's default level.
class Encoder {
 public:
  virtual ~Encoder() = default;
  // Compressed bytes available after `input` (possibly none yet).
  virtual Result<std::string> update(std::string_view input) = 0;
  // The rest of the compressed stream; the encoder is done afterwards.
  virtual Result<std::string> finish() = 0;
};

std::unique_ptr<Encoder> make_encoder(Coding coding);

// Any body as a source of chunks (a file region is read in pieces).
std::shared_ptr<BodySource> into_source(Body body);

// `source` compressed with `coding`, as a source of chunks.
std::shared_ptr<BodySource> encode_source(std::shared_ptr<BodySource> source, Coding coding);

}  // namespace platform::http
