// Reassembling one link's messages into server frames and whole blobs.
#include "proto/link.hpp"

namespace norv::proto::link {

Fed Reassembler::feed_text(std::string_view text) {
  frames::ServerFrame f;
  try {
    f = frames::ServerFrame::decode(text);
  } catch (const json::JsonReadError& e) {
    throw LinkError::transport(std::string("server sent a frame we cannot parse: ") + e.what());
  }
  if (const auto* b = std::get_if<frames::server::Blob>(&f.v)) {
    // A new announcement replaces a blob still pending; its bytes are lost.
    cid_ = b->cid;
    remaining_ = b->n_frames;
    buf_.emplace();
  }
  return f;
}

Fed Reassembler::feed_binary(buffer::Bytes&& bytes) {
  if (!buf_) return {};
  if (buf_->size() + bytes.size() > kMaxBlob) {
    // Larger than any sealed blob: dropped like an unfinished one, so a server cannot make the
    // link hold more than one blob's worth of memory.
    buf_.reset();
    return {};
  }
  if (buf_->empty()) *buf_ = std::move(bytes);
  else buf_->append(bytes);
  if (remaining_ >= 2) {
    --remaining_;
    return {};
  }
  BlobIn done{cid_, std::move(*buf_)};
  buf_.reset();
  return done;
}

}  // namespace norv::proto::link
