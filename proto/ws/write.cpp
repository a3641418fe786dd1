// The socket task's writing and closing, for both streams (see task.hpp).
#include "proto/ws/task.hpp"

#include "core/crypto/secret.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace norv::proto::ws::detail {

template <class Stream>
void Task<Stream>::start() {
  read();
  drain();
}

template <class Stream>
void Task<Stream>::drain() {
  if (done || writing || closing) return;
  {
    std::lock_guard lock(q->m);
    if (q->out.empty()) return;
    current = std::move(q->out.front());
    q->out.pop_front();
    q->out_space.notify_all();
  }
  if (current.kind == Outgoing::Kind::Close) {
    close_in_order();
    return;
  }
  writing = true;
  ws.text(current.kind == Outgoing::Kind::Text);
  auto done_writing = [self = this->shared_from_this()](error_code ec, size_t) {
    self->writing = false;
    // A text frame may have carried the token (hello): its text goes once written.
    if (self->current.kind == Outgoing::Kind::Text) crypto::wipe(self->current.text);
    if (self->done) return;
    if (ec) {
      self->finish(SocketEvent{SocketEvent::Kind::Closed, {}, {}, {}, {}});
      return;
    }
    self->drain();
  };
  if (current.kind == Outgoing::Kind::Text) ws.async_write(asio::buffer(current.text), done_writing);
  else ws.async_write(asio::buffer(current.bytes), done_writing);
}

// A Close message is sent; the server's answer is given a second, not awaited by anyone. The
// owner stops the task once the close has begun, so what the TLS stream still holds of the
// last writes goes to the socket first (for a second at most).
template <class Stream>
void Task<Stream>::close_in_order() {
  if (done) return;
  if (unsent()) {
    auto now = std::chrono::steady_clock::now();
    if (!closing) flush_by = now + std::chrono::seconds(1);
    closing = true;
    if (now < flush_by) {
      if constexpr (requires { ws.next_layer().flush_soon(); }) ws.next_layer().flush_soon();
      flush_timer.expires_after(std::chrono::milliseconds(1));
      flush_timer.async_wait([self = this->shared_from_this()](error_code) { self->close_in_order(); });
      return;
    }
  }
  done = true;
  q->end_with(SocketEvent{SocketEvent::Kind::Closed, {}, {}, {}, {}});
  auto self = this->shared_from_this();
  close_timer.expires_after(std::chrono::seconds(1));
  close_timer.async_wait([self](error_code) {
    error_code ignored;
    self->socket().close(ignored);
  });
  if (writing) return;  // a write in progress cannot be followed by a close frame
  ws.async_close(websocket::close_code::normal, [self](error_code) {
    self->close_timer.cancel();
    error_code ignored;
    self->socket().close(ignored);
  });
}

template <class Stream>
void Task<Stream>::finish(SocketEvent e) {
  if (done) return;
  done = true;
  q->end_with(std::move(e));
  error_code ignored;
  socket().close(ignored);
}

template <class Stream>
void Task<Stream>::abort() {
  done = true;
  error_code ignored;
  socket().close(ignored);
  close_timer.cancel();
  flush_timer.cancel();
}

template void TlsTask::start();
template void TlsTask::drain();
template void TlsTask::close_in_order();
template void TlsTask::finish(SocketEvent);
template void TlsTask::abort();
template void PlainTask::start();
template void PlainTask::drain();
template void PlainTask::close_in_order();
template void PlainTask::finish(SocketEvent);
template void PlainTask::abort();

}  // namespace norv::proto::ws::detail
