// Turns the messages of one sync link into what the engine reads: decoded server frames, and
// blobs joined from the binary messages a blob frame announced.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/buffer.hpp"
#include "proto/cas.hpp"
#include "proto/frames.hpp"
#include "proto/link_error.hpp"

namespace norv::proto::link {

// The largest sealed blob: a 4 MiB chunk with its nonce and tag.
inline constexpr size_t kMaxBlob = 4194304 + 28;

struct BlobIn {
  cas::Cid cid;
  buffer::Bytes bytes;
};

// Nothing, a frame, or a completed blob.
using Fed = std::variant<std::monostate, frames::ServerFrame, BlobIn>;

class Reassembler {
 public:
  // A text message; LinkError (transport) "server sent a frame we cannot parse: {}" when it is
  // no server frame, the pending blob left as it was.
  Fed feed_text(std::string_view text);
  // A binary message, taken over: the first of a blob becomes the blob's buffer.
  Fed feed_binary(buffer::Bytes&& bytes);
  bool pending() const { return buf_.has_value(); }

 private:
  cas::Cid cid_;
  uint32_t remaining_ = 0;
  std::optional<buffer::Bytes> buf_;
};

}  // namespace norv::proto::link
