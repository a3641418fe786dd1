// The publishing client of one site: status, plan, blob upload, commit, view counts and rollback,
// each request carrying the publish token.
#include "service/client.hpp"

#include "core/text/hex.hpp"

namespace norv::service {

using json::Content;
using record::Need;

namespace {

// Builds the JSON bodies of the publishing calls, sends them and turns the replies into records.
// Each public method composes a path and perhaps a body and hands them to call, which adds the
// authorization and throws on an unsuccessful status; apart from put_page, the methods then decode
// the answer with a reader for their record type. plan answers with a version and the hashes still
// needed, put_page sends the bytes for one hash, and commit and rollback name a version.
void write_meta(json::PrettyWriter& w, const PageMeta& m) {
  w.begin_item();
  w.begin_object();
  w.field_str("path", m.path);
  w.field_str("hash", m.hash.to_hex());
  w.field_u64("size", m.size);
  if (!m.title.empty()) w.field_str("title", m.title);
  if (!m.description.empty()) w.field_str("description", m.description);
  if (m.updated_at) w.field_str("updated_at", *m.updated_at);
  // Any value other than Public is written as "group"; the groups list below depends only on being
  // non-empty, not on the visibility.
  w.field_str("visibility", m.visibility == Visibility::Public ? "public" : "group");
  if (!m.groups.empty()) w.field_str_list("groups", m.groups);
  w.end_object();
}

void write_metas(json::PrettyWriter& w, std::string_view key, const std::vector<PageMeta>& ms) {
  w.field(key);
  w.begin_array();
  for (const auto& m : ms) write_meta(w, m);
  w.end_array();
}

}  // namespace

// An empty page list is still written as an empty array, while an empty asset list leaves out its
// key.
std::string plan_body(const PlanRequest& r) {
  json::PrettyWriter w;
  w.begin_object();
  write_metas(w, "pages", r.pages);
  if (!r.assets.empty()) write_metas(w, "assets", r.assets);
  w.end_object();
  return w.take();
}

// Version 7 gives three lines, with `  "version": 7` in the middle and no final newline; an
// integer needs no JSON escaping, so plain concatenation is enough.
std::string version_body(int64_t version) { return "{\n  \"version\": " + std::to_string(version) + "\n}"; }

PlanAccepted read_plan_accepted(const Content& v) {
  // The setter receives a member's position in the name list, so names, needs and setter branches
  // must stay in the same order; the other readers below follow the same rule. Here 0 is version,
  // 1 is need and the final else takes need_bytes. Being static, the shape is built once.
  static const record::Shape<PlanAccepted> s{"struct PlanAccepted",
                                             {"version", "need", "need_bytes"},
                                             {Need::Required, Need::Required, Need::Required},
                                             [](PlanAccepted& p, size_t i, const Content& c) {
                                               if (i == 0) p.version = record::i64(c);
                                               else if (i == 1) p.need = record::list(c, record::page_hash);
                                               else p.need_bytes = record::u64(c);
                                             }};
  return record::read(v, s);
}

CommitAccepted read_commit_accepted(const Content& v) {
  static const record::Shape<CommitAccepted> s{"struct CommitAccepted",
                                               {"version", "page_count", "workspace", "acl_version"},
                                               {Need::Required, Need::Required, Need::Required, Need::Required},
                                               [](CommitAccepted& p, size_t i, const Content& c) {
                                                 switch (i) {
                                                   case 0: p.version = record::i64(c); break;
                                                   case 1: p.page_count = record::u64(c); break;
                                                   case 2: p.workspace = record::text(c); break;
                                                   case 3: p.acl_version = record::i64(c); break;
                                                 }
                                               }};
  return record::read(v, s);
}

SiteStatus read_site_status(const Content& v) {
  static const record::Shape<SiteStatus> s{
      "struct SiteStatus",
      {"site_id", "workspace", "live_version", "acl_version", "page_count", "public_count", "gated_count"},
      {Need::Required, Need::Required, Need::Optional, Need::Required, Need::Required, Need::Required, Need::Required},
      [](SiteStatus& p, size_t i, const Content& c) {
        switch (i) {
          case 0: p.site_id = record::uuid(c); break;
          case 1: p.workspace = record::text(c); break;
          case 2: p.live_version = record::i64(c); break;
          case 3: p.acl_version = record::i64(c); break;
          case 4: p.page_count = record::u64(c); break;
          case 5: p.public_count = record::u64(c); break;
          case 6: p.gated_count = record::u64(c); break;
        }
      }};
  return record::read(v, s);
}

RolledBack read_rolled_back(const Content& v) {
  static const record::Shape<RolledBack> s{"struct RolledBack",
                                           {"site_id", "live_version"},
                                           {Need::Required, Need::Optional},
                                           [](RolledBack& p, size_t i, const Content& c) {
                                             if (i == 0) p.site_id = record::uuid(c);
                                             else p.live_version = record::i64(c);
                                           }};
  return record::read(v, s);
}

// The header value is composed once here, so the token must arrive without the "Bearer " prefix.
Client::Client(config::Config config, config::Credentials credentials, agent::Options options)
    : config_(std::move(config)), authorization_("Bearer " + credentials.token), agent_(agent::http_agent(options)) {}

// `rest` is either empty or brings its own leading slash: "/rollback" gives
// v1/sites/<id>/rollback. The path has no slash in front because Config::endpoint puts one after
// the server.
std::string Client::site_path(std::string_view rest) const {
  return "v1/sites/" + config_.site_id.to_text() + std::string(rest);
}

transport::Answer Client::call(const std::string& method, const std::string& path, std::optional<std::string> body,
                               const char* content_type) {
  agent::Request r{method, config_.endpoint(path), authorization_, std::nullopt, std::move(body)};
  // A request without a body carries no content type, whatever the default argument says.
  if (r.body) r.content_type = content_type;
  transport::Answer a = transport::exchange(agent_, r);
  // Throwing here means the record readers only see successful answers, and put_page can ignore
  // its return value without losing a failure.
  if (!transport::success(a.status)) throw transport::http_failure(a.status, a.text);
  return a;
}

SiteStatus Client::status() { return transport::decode(call("GET", site_path(""), std::nullopt), read_site_status); }

PlanAccepted Client::plan(const PlanRequest& request) {
  return transport::decode(call("POST", site_path("/publish/plan"), plan_body(request)), read_plan_accepted);
}

// The path names the hash and not the site. The caller must pass the hash that belongs to these
// bytes, as it is not recomputed here.
void Client::put_page(const proto::pages::PageHash& hash, std::string_view bytes) {
  call("PUT", "v1/pages/" + hash.to_hex(), std::string(bytes), "application/octet-stream");
}

CommitAccepted Client::commit(int64_t version) {
  return transport::decode(call("POST", site_path("/publish/commit"), version_body(version)), read_commit_accepted);
}

// The reply is kept as a general JSON value instead of a fixed record, so its members can change
// without a change here.
json::Value Client::views(int64_t days) {
  return transport::decode(call("GET", site_path("/views?days=" + std::to_string(days)), std::nullopt),
                           [](const Content& c) { return json::to_value(c); });
}

RolledBack Client::rollback(int64_t version) {
  return transport::decode(call("POST", site_path("/rollback"), version_body(version)), read_rolled_back);
}

}  // namespace norv::service
