// The engine's calls on its link, with the link's failures turned into sync errors.
#pragma once

#include <span>
#include <string>

#include "proto/ws.hpp"
#include "sync/error.hpp"

namespace norv::sync::engine::link {

template <class F>
auto guarded(F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (const proto::LinkError& e) {
    throw error::Error::from_link(e);
  }
}

inline proto::ws::Inbound recv(proto::ws::WsTransport& t, std::chrono::milliseconds limit) {
  return guarded([&] { return t.recv(limit); });
}
inline void send(proto::ws::WsTransport& t, const proto::frames::ClientFrame& f) {
  guarded([&] { t.send(f); });
}
inline void send_blob(proto::ws::WsTransport& t, const proto::cas::Cid& cid, std::span<const uint8_t> bytes) {
  guarded([&] { t.send_blob(cid, bytes); });
}

}  // namespace norv::sync::engine::link
