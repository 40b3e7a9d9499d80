// Body bytes shared between the consumers of one download (the requesting
// client, live readers, the disk writer, the memory copy) without copying:
// a reference-counted, immutable buffer and the range of it this chunk is.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velto::segments {

class ByteChunk {
 public:
  ByteChunk() = default;
  explicit ByteChunk(std::string bytes)
      : buffer_(std::make_shared<const std::string>(std::move(bytes))), length_(buffer_->size()) {}

  std::string_view view() const {
    return buffer_ ? std::string_view(*buffer_).substr(offset_, length_) : std::string_view();
  }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }

  // The bytes from `offset` on, at most `count` of them, sharing the buffer.
  ByteChunk slice(std::size_t offset, std::size_t count = std::string_view::npos) const {
    ByteChunk part = *this;
    part.offset_ += std::min(offset, length_);
    part.length_ = std::min(count, length_ - std::min(offset, length_));
    return part;
  }

  // The buffer, for a body that must keep the bytes alive while they are sent.
  const std::shared_ptr<const std::string>& owner() const { return buffer_; }

 private:
  std::shared_ptr<const std::string> buffer_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
};

}  // namespace velto::segments
