/*
 * Picks a compression for a reply from the weights a client sends and turns a body of whatever
 * kind into a source of chunks, compressed on the way if wanted. Data is pulled: each request for
 * a chunk asks the wrapped source for one, feeds it to the encoder and passes on what comes out.
 * The end of the wrapped source triggers the encoder's finish, so a reader must pull until the
 * empty optional to get a complete stream. Encoders keep their state between calls and serve one
 * body each; a codec that could not be set up reports it on first use, not at construction.
 */
#include "platform/http/content_coding.hpp"

#include "platform/text/trim.hpp"

#include <unistd.h>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace platform::http {

namespace {

// Only the size of the stack buffer for one codec call. Larger output takes more rounds of the
// loop, so this does not limit what an update returns.
constexpr std::size_t kOutChunk = 16 * 1024;

Error<Errc> codec_error(std::string_view codec) {
  return Error<Errc>{Errc::internal, std::string(codec) + " encoder failed"};
}

// gzip and deflate (the zlib format, as HTTP's "deflate" means).
class ZlibEncoder final : public Encoder {
 public:
  explicit ZlibEncoder(bool gzip) : gzip_(gzip) {
    // Window bits of 15 give the zlib wrapper; adding 16 asks zlib for a gzip header and trailer
    // instead. A constructor has no result to return, so the outcome is kept in ok_, which run()
    // checks first and the destructor uses to end only a stream that was begun.
    ok_ = deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, gzip ? 15 + 16 : 15, 8,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ZlibEncoder() override {
    if (ok_) deflateEnd(&z_);
  }
  Result<std::string> update(std::string_view input) override { return run(input, Z_NO_FLUSH); }
  Result<std::string> finish() override { return run({}, Z_FINISH); }

 private:
  Result<std::string> run(std::string_view input, int flush) {
    if (!ok_) return std::unexpected(codec_error(gzip_ ? "gzip" : "deflate"));
    std::string out;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z_.avail_in = static_cast<uInt>(input.size());
    std::array<char, kOutChunk> buf;
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buf.data());
      z_.avail_out = static_cast<uInt>(buf.size());
      const int rc = deflate(&z_, flush);
      // Z_BUF_ERROR is deliberately not treated as failure: it only means that no progress was
      // possible, as when the previous round filled the buffer exactly and nothing was left.
      if (rc == Z_STREAM_ERROR) return std::unexpected(codec_error(gzip_ ? "gzip" : "deflate"));
      out.append(buf.data(), buf.size() - z_.avail_out);
      // Without a flush, room left in the buffer shows that deflate has no more to give for now:
      // 40 KiB of output takes rounds of 16, 16 and 8 KiB, and the third ends the loop. Finishing
      // must go on to Z_STREAM_END, or the trailer could be lost.
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
    }
    return out;
  }

  // Must be zeroed before deflateInit2, which reads the allocator fields; null there selects
  // zlib's own allocator.
  z_stream z_{};
  bool gzip_;
  bool ok_ = false;
};

class BrotliEncoder final : public Encoder {
 public:
  BrotliEncoder() : state_(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliEncoder() override {
    if (state_) BrotliEncoderDestroyInstance(state_);
  }
  Result<std::string> update(std::string_view input) override {
    return run(input, BROTLI_OPERATION_PROCESS);
  }
  Result<std::string> finish() override { return run({}, BROTLI_OPERATION_FINISH); }

 private:
  Result<std::string> run(std::string_view input, BrotliEncoderOperation op) {
    if (!state_) return std::unexpected(codec_error("br"));
    std::string out;
    auto* next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t avail_in = input.size();
    std::array<std::uint8_t, kOutChunk> buf;
    for (;;) {
      std::uint8_t* next_out = buf.data();
      std::size_t avail_out = buf.size();
      if (!BrotliEncoderCompressStream(state_, op, &avail_in, &next_in, &avail_out, &next_out,
                                       nullptr)) {
        return std::unexpected(codec_error("br"));
      }
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
      // Brotli can take all the input while still holding output that did not fit, so consumed
      // input alone does not end the loop.
      const bool done = op == BROTLI_OPERATION_FINISH
                            ? BrotliEncoderIsFinished(state_)
                            : (avail_in == 0 && !BrotliEncoderHasMoreOutput(state_));
      if (done) break;
    }
    return out;
  }

  BrotliEncoderState* state_;
};

class ZstdEncoder final : public Encoder {
 public:
  ZstdEncoder() : ctx_(ZSTD_createCCtx()) {}
  // ZSTD_freeCCtx accepts null, so a failed creation needs no check here.
  ~ZstdEncoder() override { ZSTD_freeCCtx(ctx_); }
  Result<std::string> update(std::string_view input) override { return run(input, ZSTD_e_continue); }
  Result<std::string> finish() override { return run({}, ZSTD_e_end); }

 private:
  Result<std::string> run(std::string_view input, ZSTD_EndDirective mode) {
    if (!ctx_) return std::unexpected(codec_error("zstd"));
    std::string out;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    std::array<char, kOutChunk> buf;
    for (;;) {
      ZSTD_outBuffer o{buf.data(), buf.size(), 0};
      const std::size_t remaining = ZSTD_compressStream2(ctx_, &o, &in, mode);
      if (ZSTD_isError(remaining)) return std::unexpected(codec_error("zstd"));
      out.append(buf.data(), o.pos);
      // When ending, the return value is the number of bytes still to flush, and 0 means the frame
      // is complete. When continuing it is only a hint, so consumed input decides; bytes still
      // held in the context come out in a later call.
      const bool done = mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size;
      if (done) break;
    }
    return out;
  }

  ZSTD_CCtx* ctx_;
};

class EncodedSource final : public BodySource {
 public:
  EncodedSource(std::shared_ptr<BodySource> inner, std::unique_ptr<Encoder> encoder)
      : inner_(std::move(inner)), encoder_(std::move(encoder)) {}

  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override {
    // Encoders often swallow a small chunk and return nothing yet. The loop then pulls again, so
    // the reader is never handed an empty piece.
    while (!finished_) {
      auto chunk = co_await inner_->next();
      if (!chunk) co_return std::unexpected(std::move(chunk).error());
      auto encoded = *chunk ? encoder_->update(**chunk) : encoder_->finish();
      // Set before the result is looked at, so finish() runs once even if it fails. Its last bytes
      // go out in this call and the next call reports the end.
      if (!*chunk) finished_ = true;
      if (!encoded) co_return fail(BodyErrc::aborted, encoded.error().message);
      if (!encoded->empty()) co_return std::optional<std::string>{std::move(*encoded)};
    }
    co_return std::optional<std::string>{};
  }

 private:
  std::shared_ptr<BodySource> inner_;
  std::unique_ptr<Encoder> encoder_;
  bool finished_ = false;
};

// A file region read in pieces. The reads hit the page cache of files the
// engine itself just wrote; they are short enough for the event loop.
class FileSource final : public BodySource {
 public:
  explicit FileSource(FileBody body) : body_(std::move(body)) {}
  asio::awaitable<Result<std::optional<std::string>, BodyErrc>> next() override {
    // A region of 150 KiB is read as 64, 64 and 22 KiB. A zero length ends at once without
    // touching the file.
    if (done_ >= body_.length) co_return std::optional<std::string>{};
    std::string chunk(std::min<std::uint64_t>(body_.length - done_, 64 * 1024), '\0');
    // pread takes its own offset and leaves the descriptor's position alone. A short read is fine,
    // since done_ advances by what was really read; reading nothing before the full length is an
    // error.
    const auto n = ::pread(body_.file->fd(), chunk.data(), chunk.size(),
                           static_cast<off_t>(body_.offset + done_));
    if (n <= 0) co_return fail(BodyErrc::io, "file ended early");
    chunk.resize(static_cast<std::size_t>(n));
    done_ += static_cast<std::uint64_t>(n);
    co_return std::optional<std::string>{std::move(chunk)};
  }

 private:
  FileBody body_;
  std::uint64_t done_ = 0;
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: tolower is undefined for negative values, which a plain char may hold for
  // bytes above 127.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The q value of one "accept-encoding" member; malformed weights count as 0.
double weight_of(std::string_view params) {
  // A member without a q parameter weighs 1; if q is repeated, the last one counts.
  double q = 1.0;
  std::size_t at = 0;
  while (at < params.size()) {
    auto semi = params.find(';', at);
    auto param =
        text::trim_ascii_white_space(params.substr(at, semi == std::string_view::npos ? semi : semi - at));
    at = semi == std::string_view::npos ? params.size() : semi + 1;
    if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      auto value = param.substr(2);
      double parsed = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
      // The whole value must parse and lie within 0 to 1: "0.5" gives 0.5, while "0.5x", "1.5" and
      // "nan" give 0, which refuses the coding.
      q = (ec == std::errc() && end == value.data() + value.size() && parsed >= 0 && parsed <= 1)
              ? parsed
              : 0.0;
    }
  }
  return q;
}

}  // namespace

std::string_view coding_name(Coding coding) {
  switch (coding) {
    case Coding::gzip: return "gzip";
    case Coding::deflate: return "deflate";
    case Coding::br: return "br";
    case Coding::zstd: return "zstd";
  }
  return "";
}

std::optional<Coding> choose_coding(std::string_view accept_encoding) {
  constexpr std::array<Coding, 4> preference{Coding::zstd, Coding::br, Coding::gzip, Coding::deflate};
  std::array<std::optional<double>, 4> weights{};  // by preference index
  std::optional<double> wildcard;
  std::size_t at = 0;
  while (at <= accept_encoding.size()) {
    auto comma = accept_encoding.find(',', at);
    auto member = accept_encoding.substr(at, comma == std::string_view::npos ? comma : comma - at);
    // Stepping past the size ends the loop after the last member. An empty value still makes one
    // round, with an empty name that matches nothing.
    at = comma == std::string_view::npos ? accept_encoding.size() + 1 : comma + 1;
    const auto semi = member.find(';');
    const auto name = lower(text::trim_ascii_white_space(member.substr(0, semi)));
    const double q = semi == std::string_view::npos ? 1.0 : weight_of(member.substr(semi + 1));
    if (name == "*") {
      wildcard = q;
      continue;
    }
    for (std::size_t i = 0; i < preference.size(); ++i) {
      if (name == coding_name(preference[i]) || (name == "x-gzip" && preference[i] == Coding::gzip)) {
        // "x-gzip" shares gzip's slot, and a later mention overwrites an earlier one.
        weights[i] = q;
      }
    }
  }
  std::optional<Coding> best;
  double best_q = 0;
  for (std::size_t i = 0; i < preference.size(); ++i) {
    // A coding's own weight beats the wildcard wherever either stands: "gzip;q=0, *;q=0.5" leaves
    // gzip at 0 and gives the others 0.5, so zstd wins.
    const double q = weights[i].value_or(wildcard.value_or(0.0));
    // Strictly greater, so a tie keeps the earlier preference and a weight of 0 is never chosen.
    if (q > best_q) {
      best = preference[i];
      best_q = q;
    }
  }
  return best;
}

std::unique_ptr<Encoder> make_encoder(Coding coding) {
  switch (coding) {
    case Coding::gzip: return std::make_unique<ZlibEncoder>(true);
    case Coding::deflate: return std::make_unique<ZlibEncoder>(false);
    case Coding::br: return std::make_unique<BrotliEncoder>();
    case Coding::zstd: return std::make_unique<ZstdEncoder>();
  }
  return nullptr;
}

std::shared_ptr<BodySource> into_source(Body body) {
  // The visitor takes mutable references because the body is this function's own copy, and its
  // source or file can be moved out.
  struct Visitor {
    std::shared_ptr<BodySource> operator()(std::string& s) {
      // An empty string becomes an empty list, not a list holding one empty chunk.
      return chunks_source(s.empty() ? std::vector<std::string>{}
                                     : std::vector<std::string>{std::move(s)});
    }
    std::shared_ptr<BodySource> operator()(StaticBody& s) {
      if (s.bytes.empty()) return empty_source();
      return chunks_source({std::string(reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size())});
    }
    std::shared_ptr<BodySource> operator()(StreamBody& s) { return std::move(s.source); }
    std::shared_ptr<BodySource> operator()(FileBody& f) {
      return std::make_shared<FileSource>(std::move(f));
    }
  };
  return std::visit(Visitor{}, body);
}

std::shared_ptr<BodySource> encode_source(std::shared_ptr<BodySource> source, Coding coding) {
  return std::make_shared<EncodedSource>(std::move(source), make_encoder(coding));
}

}  // namespace platform::http
