// The sync library's error: each kind's message, built whole for the user to read, and its conversion
// into the core error.
#include "sync/error.hpp"

namespace norv::sync::error {

// Builds each failure in the same order: the kind is set, then the values that kind needs, then
// the message is rendered once and stored. Later readers get that stored text, so a value changed
// after rendering would not show in it. A wrapped core error is kept whole beside its message,
// which lets the conversion back return it unchanged instead of wrapping it a second time.
Error::Error(norv::error::Error core) : kind_(Kind::Core), core_(std::move(core)) { render(); }

// Copies both texts into the error, so the caller's views need not outlive the call.
Error Error::with_text(Kind k, std::string_view a, std::string_view b) {
  Error e(k);
  e.a_ = a, e.b_ = b;
  e.render();
  return e;
}

Error Error::transport(std::string_view m) { return with_text(Kind::Transport, m); }
Error Error::protocol(std::string_view m) { return with_text(Kind::Protocol, m); }
// The id must be stored before render, which dereferences it without a test for this kind.
Error Error::blob_mismatch(const proto::cas::Cid& cid) {
  Error e(Kind::BlobMismatch);
  e.cid_ = cid;
  e.render();
  return e;
}
Error Error::server(std::string_view code, std::string_view msg) { return with_text(Kind::Server, code, msg); }
Error Error::not_configured(std::string_view path) { return with_text(Kind::NotConfigured, path); }
Error Error::no_credentials() { return with_text(Kind::NoCredentials); }
Error Error::lease_held(uint32_t pid, int64_t age_ms) {
  Error e(Kind::LeaseHeld);
  e.pid_ = pid, e.age_ms_ = age_ms;
  e.render();
  return e;
}
Error Error::state_unreadable(std::string_view path, std::string_view reason) {
  return with_text(Kind::StateUnreadable, path, reason);
}
Error Error::key_mismatch() { return with_text(Kind::KeyMismatch); }
// An empty epoch means that a blob could not be matched to a particular epoch; render words that
// case differently.
Error Error::missing_epoch(std::optional<uint32_t> epoch) {
  Error e(Kind::MissingEpoch);
  e.epoch_ = epoch;
  e.render();
  return e;
}
Error Error::key_rotated() { return with_text(Kind::KeyRotated); }
Error Error::from_link(const proto::LinkError& e) {
  // Only the link's Protocol kind keeps its meaning; every other kind becomes Transport. The text
  // is carried over and gains the prefix of its new kind.
  return e.kind == proto::LinkError::Kind::Protocol ? protocol(e.what()) : transport(e.what());
}

Error Error::space_moved(std::string_view from, std::string_view to) { return with_text(Kind::SpaceMoved, from, to); }

// Relies on the fields that the constructor or factory filled for this kind.
void Error::render() {
  switch (kind_) {
    case Kind::Core: msg_ = core_->message(); break;
    case Kind::Transport: msg_ = "sync transport: " + a_; break;
    case Kind::Protocol: msg_ = "sync protocol: " + a_; break;
    case Kind::BlobMismatch:
      msg_ = "blob " + cid_->short_form() + " does not match the content id that named it";
      break;
    case Kind::Server: msg_ = "server error " + a_ + ": " + b_; break;
    case Kind::NotConfigured: msg_ = "sync is not configured for this vault: " + a_ + " is missing"; break;
    case Kind::NoCredentials:
      msg_ = "no sync credentials: set NORV_SYNC_TOKEN and NORV_SYNC_PASSWORD, or pass --token-file and --password-file";
      break;
    case Kind::LeaseHeld:
      msg_ = "another sync runner holds this vault (pid " + std::to_string(pid_) + ", heartbeat " +
             std::to_string(age_ms_) + " ms ago)";
      break;
    case Kind::StateUnreadable: msg_ = "sync state " + a_ + " is unreadable: " + b_; break;
    case Kind::KeyMismatch: msg_ = "the vault key does not match the key this vault was registered with"; break;
    case Kind::MissingEpoch:
      // Tests whether an epoch is present, not its value, so epoch 0 is still named in the
      // message.
      msg_ = epoch_ ? "this device holds no key for epoch " + std::to_string(*epoch_) + " of this shared space yet"
                    : "a blob of this shared space is sealed under a key epoch this device does not hold yet";
      break;
    case Kind::KeyRotated: msg_ = "this shared space's key has rotated; the engine needs the new key"; break;
    case Kind::SpaceMoved:
      msg_ = "this shared space moved from `" + a_ + "` to `" + b_ + "` and its files have not followed yet";
      break;
  }
}

norv::error::Error Error::to_core() const {
  if (kind_ == Kind::Core) return *core_;
  // Kind, pid, epoch and the other fields are not carried across; beyond this point only the
  // rendered text tells these failures apart.
  return norv::error::Error::invalid("sync", msg_);
}

}  // namespace norv::sync::error
