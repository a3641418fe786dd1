// The socket task's reading, for both streams (see task.hpp).
#include "proto/ws/task.hpp"

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace norv::proto::ws::detail {

namespace {
std::string read_error_text(const error_code& ec) {
  if (ec == websocket::error::message_too_big) return "the server sent a message over " + std::to_string(kMaxMessage >> 20) + " MiB";
  return "IO error: " + ec.message();
}
}  // namespace

// Reads a message in parts so that one over the bound fails the link before it is held whole.
template <class Stream>
void Task<Stream>::read() {
  constexpr size_t first = 16u << 10;
  if (used == 0) {
    // A message's first read learns its head.
    msg.resize(std::max(first, msg.capacity()));
  } else if (used == msg.size()) {
    // After the head, the frame's remaining length is known: the wire's length, not the
    // announced size, and never past the bound.
    size_t end = std::min(used + ws.read_size_hint(first), kMaxMessage + 1);
    if (end > msg.capacity()) {
      if (reassembler.pending() && end > blocks->block() / 2 && end <= blocks->block()) {
        // Small blobs keep rooms of their own size: a backlog of them must not hold a block each.
        buffer::Bytes block = blocks->take();
        block.append({msg.data(), used});
        msg = std::move(block);
      } else {
        // Geometric for a message of many frames, so that its bytes are not copied per frame.
        msg.reserve(std::min(std::max(end, 2 * msg.capacity()), kMaxMessage + 1));
      }
    }
    msg.resize(std::max(end, msg.capacity()));
  }
  ws.async_read_some(asio::buffer(msg.data() + used, msg.size() - used), [self = this->shared_from_this()](error_code ec, size_t n) {
    if (self->done) return;
    self->used += n;
    if (!ec && self->used > kMaxMessage) {
      self->finish(SocketEvent{SocketEvent::Kind::Failed, {}, {}, {}, read_error_text(websocket::error::message_too_big)});
      return;
    }
    if (!ec && !self->ws.is_message_done()) return self->read();
    self->on_read(ec);
  });
}

template <class Stream>
void Task<Stream>::on_read(error_code ec) {
  if (done) return;
  if (ec) {
    bool orderly = ec == websocket::error::closed || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
                   ec == asio::error::operation_aborted;
    if (orderly) finish(SocketEvent{SocketEvent::Kind::Closed, {}, {}, {}, {}});
    else finish(SocketEvent{SocketEvent::Kind::Failed, {}, {}, {}, read_error_text(ec)});
    return;
  }
  link::Fed fed;
  try {
    size_t n = std::exchange(used, 0);
    if (ws.got_text()) {
      // Decoded where it lies; a long text's room is not kept for the frames after it.
      auto release = [&] {
        if (msg.capacity() > (1u << 20)) msg = {};
      };
      try {
        fed = reassembler.feed_text(std::string_view(reinterpret_cast<const char*>(msg.data()), n));
      } catch (...) {
        release();
        throw;
      }
      release();
    } else {
      msg.resize(n);
      fed = reassembler.feed_binary(std::exchange(msg, {}));
    }
  } catch (const LinkError& e) {
    finish(SocketEvent{SocketEvent::Kind::Failed, {}, {}, {}, e.what()});
    return;
  }
  if (auto* f = std::get_if<frames::ServerFrame>(&fed)) {
    q->push_event(SocketEvent{SocketEvent::Kind::Frame, std::move(*f), {}, {}, {}});
  } else if (auto* b = std::get_if<link::BlobIn>(&fed)) {
    q->push_event(SocketEvent{SocketEvent::Kind::Blob, {}, b->cid, std::move(b->bytes), {}});
  }
  // Between two messages the queued writes get their turn.
  drain();
  read();
}

template void TlsTask::read();
template void TlsTask::on_read(error_code);
template void PlainTask::read();
template void PlainTask::on_read(error_code);

}  // namespace norv::proto::ws::detail
