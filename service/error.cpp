// The service clients' error: the fixed texts of its variants, the publish refusal codes with their
// hints, and the conversion into the core error.
#include "service/error.hpp"

#include <array>

namespace norv::service::error {

namespace {
// Both views point at string literals, so what code() and hint() return stays valid for the whole
// run of the program.
struct ReasonRow {
  RejectReason reason;
  std::string_view code, hint;
};
// The rows must stay in the order in which RejectReason declares its values, because code() and
// hint() use the value as an index. PathCollision is 2, so it has to be the third row; a swapped
// pair would still compile and give the wrong texts. The array size must grow with the enum.
constexpr std::array<ReasonRow, 7> kReasons{{
    {RejectReason::MissingBlob, "missing_blob",
     "An upload did not land. Re-run `norv publish push`: the plan is recomputed from scratch and the server names "
     "whatever is still missing."},
    {RejectReason::Quota, "quota", "The account is over its storage limit. Unpublish some pages or raise the limit."},
    {RejectReason::PathCollision, "path_collision",
     "Give one of the two notes a different `slug:` in its frontmatter, or rename it."},
    {RejectReason::UnknownGroup, "unknown_group",
     "The `access:` value must name a group that already exists on this site. Ask the operator to create it, or "
     "check the spelling."},
    {RejectReason::BadVersion, "bad_version",
     "That version is not one this site can be moved to: it is already committed, was rolled back over, or never "
     "existed. `norv publish status` lists what the server can serve, and `norv publish push` makes a new version."},
    {RejectReason::ReservedWorkspace, "reserved_workspace",
     "The first path segment is reserved on the apex host. Ask the operator to rename the workspace."},
    {RejectReason::ReservedPath, "reserved_path",
     "`_norv/` is where the gate, the invite links and the search index live inside every workspace. Move the note "
     "or give it a `slug:`."},
}};
}  // namespace

// There is no range check, so the value must be one of the declared reasons.
std::string_view code(RejectReason r) { return kReasons[size_t(r)].code; }
std::string_view hint(RejectReason r) { return kReasons[size_t(r)].hint; }
// The lookup goes by text rather than position. "quota" gives Quota, while "Quota" or an unknown
// code gives nullopt, and the caller decides what to do with it.
std::optional<RejectReason> reason_from_code(std::string_view c) {
  for (const auto& row : kReasons)
    if (row.code == c) return row.reason;
  return std::nullopt;
}

// The wrapped error has to be in place before render, which takes the message from it.
Error Error::core(norv::error::Error e) {
  Error out(Kind::Core, "", "");
  out.core_ = std::move(e);
  out.render();
  return out;
}
Error Error::unreachable(std::string m) { Error e(Kind::Unreachable, std::move(m), ""); e.render(); return e; }
// The status is stored before render, since the message quotes it; in the other order the text
// would say 0.
Error Error::server(uint16_t status, std::string m) {
  Error e(Kind::Server, std::move(m), "");
  e.status_ = status;
  e.render();
  return e;
}
// The reason also has to precede render. Until it is set, reason_ holds its default, MissingBlob,
// and the message would name that code.
Error Error::rejected(RejectReason r, std::string detail) {
  Error e(Kind::Rejected, std::move(detail), "");
  e.reason_ = r;
  e.render();
  return e;
}
// The parameters arrive in the opposite order to the members: the detail goes to a_, which text()
// returns, and the code to b_, which second() returns.
Error Error::refused(std::string code, std::string detail) {
  Error e(Kind::Refused, std::move(detail), std::move(code));
  e.render();
  return e;
}
Error Error::protocol(std::string m) { Error e(Kind::Protocol, std::move(m), ""); e.render(); return e; }
Error Error::not_configured(std::string path) { Error e(Kind::NotConfigured, std::move(path), ""); e.render(); return e; }
Error Error::no_publish_token() { Error e(Kind::NoPublishToken, "", ""); e.render(); return e; }
Error Error::no_account_token() { Error e(Kind::NoAccountToken, "", ""); e.render(); return e; }
Error Error::config_unreadable(std::string path, std::string reason) {
  Error e(Kind::ConfigUnreadable, std::move(path), std::move(reason));
  e.render();
  return e;
}

// The message is composed once, when the error is made, so the noexcept what() only hands out a
// pointer and allocates nothing. A factory must call this after setting its last field. For
// example, status 502 with "bad gateway" gives "norv server returned 502: bad gateway".
void Error::render() {
  switch (kind_) {
    // The dereference relies on core() being the only factory that uses this kind, and on the
    // constructor being private.
    case Kind::Core: msg_ = core_->message(); break;
    case Kind::Unreachable: msg_ = "cannot reach the norv server: " + a_; break;
    case Kind::Server: msg_ = "norv server returned " + std::to_string(status_) + ": " + a_; break;
    case Kind::Rejected: msg_ = "publish rejected (" + std::string(code(reason_)) + "): " + a_; break;
    case Kind::Refused: msg_ = "refused (" + b_ + "): " + a_; break;
    case Kind::Protocol: msg_ = "norv protocol: " + a_; break;
    case Kind::NotConfigured:
      msg_ = "publishing is not configured for this vault: " + a_ +
             " is missing\n  Run: norv publish enrol --server <URL> --site-id <UUID> --workspace <SLUG>";
      break;
    case Kind::NoPublishToken:
      msg_ = "no publish token: set $NORV_PUBLISH_TOKEN or pass --token-file (the operator who created the site issues it)";
      break;
    case Kind::NoAccountToken:
      msg_ = "no account token: run `norv auth login` and set $NORV_ACCOUNT_TOKEN to the token it prints, or pass --token-file";
      break;
    case Kind::ConfigUnreadable: msg_ = "publish config " + a_ + " is unreadable: " + b_; break;
  }
}

norv::error::Error Error::into_core(std::string_view what) const {
  // The wrapped error keeps its own context, so `what` is dropped in this case.
  if (kind_ == Kind::Core) return *core_;
  // A Quota rejection yields "publish rejected (quota): " with the detail, then the storage-limit
  // hint on a new line indented by two spaces.
  if (kind_ == Kind::Rejected) return norv::error::Error::invalid(what, msg_ + "\n  " + std::string(hint(reason_)));
  return norv::error::Error::invalid(what, msg_);
}

}  // namespace norv::service::error
