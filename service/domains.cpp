// The custom hostnames client of the enrolled site: list, add, remove and recheck, their refusals, and
// whether a live hostname still waits for a publish naming it canonical.
#include "service/domains.hpp"

#include "core/json/write.hpp"
#include "core/text/hex.hpp"
#include "core/text/trim.hpp"
#include "service/accounts.hpp"

namespace norv::service::domains {

using error::Error;
using json::Content;
using record::Need;

namespace {
// Each needs list runs parallel to its field list: entry i of one describes entry i of the other,
// and the setter receives the same i. Adding or moving a field means changing all three together.
constexpr Need R = Need::Required, O = Need::Optional, D = Need::Defaulted;

Dcv read_dcv(const Content& v) {
  // The shape is static, so its vectors and setter are built on the first call only. Index 0 fills
  // name, 1 fills value and whatever is left goes to type, so a fourth field would need its own
  // branch here.
  static const record::Shape<Dcv> s{"struct Dcv", {"name", "value", "type"}, {R, R, R}, [](Dcv& o, size_t i, const Content& c) {
                                      (i == 0 ? o.name : i == 1 ? o.value : o.type) = record::text(c);
                                    }};
  return record::read(v, s);
}

// An absent, empty or whitespace-only text counts as not given, which lets domain_refusal fall
// back to its own wording.
bool kept(const std::optional<std::string>& s) { return s && !text::trim_unicode_ws(*s).empty(); }
}  // namespace

Domain read_domain(const Content& v) {
  // The first four fields must be present in an object, while the last four may be missing or
  // null. In the array form all eight places are needed, with null for an absent one, because only
  // trailing Defaulted fields shorten the minimum.
  static const record::Shape<Domain> s{
      "struct Domain",
      {"hostname", "status", "verified", "cname_target", "dcv", "last_checked_at", "detail", "primary_origin"},
      {R, R, R, R, O, O, O, O},
      [](Domain& o, size_t i, const Content& c) {
        switch (i) {
          case 0: o.hostname = record::text(c); break;
          case 1: o.status = record::text(c); break;
          case 2: o.verified = record::boolean(c); break;
          case 3: o.cname_target = record::text(c); break;
          // A null never arrives here, since record::read skips it for an Optional field and
          // leaves dcv empty. A dcv object lacking one of its three fields fails the whole record.
          case 4: o.dcv = read_dcv(c); break;
          case 5: o.last_checked_at = record::text(c); break;
          case 6: o.detail = record::text(c); break;
          case 7: o.primary_origin = record::text(c); break;
        }
      }};
  return record::read(v, s);
}

std::vector<Domain> read_listed(const Content& v) {
  struct Listed {
    std::vector<Domain> domains;
  };
  // Being Defaulted, a missing "domains" key gives an empty list. An explicit null is still handed
  // to the setter, where record::list refuses it as not a sequence.
  static const record::Shape<Listed> s{"struct Listed", {"domains"}, {D},
                                       [](Listed& o, size_t, const Content& c) { o.domains = record::list(c, read_domain); }};
  return record::read(v, s).domains;
}

std::string normalise_hostname(std::string_view h) {
  std::string out(text::trim_unicode_ws(h));
  // Only the bytes A to Z change, whatever the locale; others pass through untouched. For example
  // " Blog.Example.TEST " becomes "blog.example.test".
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool Domain::canonical_is_stale() const {
  // An unverified hostname, or a record that names no primary origin, is not reported as stale.
  if (!verified || !primary_origin) return false;
  std::string_view o = *primary_origin;
  while (!o.empty() && o.back() == '/') o.remove_suffix(1);
  return o != "https://" + hostname;
}

// A body that carries a non-blank error code becomes a Refused error with that code; any other
// body becomes a Server error built from the status and an excerpt.
Error domain_refusal(uint16_t status, std::string_view body) {
  std::optional<accounts::RefusalBody> b;
  // A body that does not read as a refusal, such as a proxy's HTML page, must not hide the HTTP
  // failure. The read error is swallowed and b stays empty, which leads to the excerpt path below.
  try {
    b = accounts::read_refusal_body(body);
  } catch (const json::JsonReadError&) {
  }
  if (b && kept(b->error)) {
    std::string detail;
    // The server's own detail wins. Without one, the "unauthorized" code is tested before the
    // status, so a 404 carrying that code still gets the token text.
    if (kept(b->detail)) detail = *b->detail;
    else if (*b->error == "unauthorized")
      detail = "the publish token was refused: missing, expired, or issued for a different site. Check $NORV_PUBLISH_TOKEN or --token-file.";
    else if (status == 404)
      detail = "no such site or hostname on this server. `norv publish domain list` shows what this site has, and `norv publish status` shows which site the vault is enrolled at.";
    else
      detail = "the server refused the request with HTTP " + std::to_string(status) + " and no detail";
    return Error::refused(*b->error, detail);
  }
  std::string ex = transport::body_excerpt(body);
  if (status == 401 || status == 403)
    return Error::server(status, "the token was refused. Check $NORV_PUBLISH_TOKEN or --token-file, and that it belongs to this site. (" + ex + ")");
  return Error::server(status, ex);
}

// The header value is built once from the token and reused by each call; the credentials
// themselves are not kept.
DomainClient::DomainClient(config::Config config, config::Credentials credentials, agent::Options options)
    : config_(std::move(config)), authorization_("Bearer " + credentials.token), agent_(agent::http_agent(options)) {}

// `rest` is appended as it stands, so it must be empty or start with "/" and have its hostname
// already percent-encoded. A status outside success throws here, so callers only decode successful
// answers.
transport::Answer DomainClient::call(const char* method, const std::string& rest, std::optional<std::string> body) {
  agent::Request r{method, config_.endpoint("v1/sites/" + config_.site_id.to_text() + "/domains" + rest), authorization_,
                   std::nullopt, std::move(body)};
  // The content type is set only when there is a body, so GET and DELETE go out without one.
  if (r.body) r.content_type = transport::kJson;
  transport::Answer a = transport::exchange(agent_, r);
  if (!transport::success(a.status)) throw domain_refusal(a.status, a.text);
  return a;
}

std::vector<Domain> DomainClient::list() { return transport::decode(call("GET", "", std::nullopt), read_listed); }

Domain DomainClient::add(std::string_view hostname) {
  json::PrettyWriter w;
  w.begin_object();
  w.field_str("hostname", normalise_hostname(hostname));
  w.end_object();
  return transport::decode(call("POST", "", w.take()), read_domain);
}

void DomainClient::remove(std::string_view hostname) {
  // The answer's body is ignored: returning without an exception is the sign of success.
  call("DELETE", "/" + text::percent_encode(normalise_hostname(hostname)), std::nullopt);
}

// The empty JSON object counts as a body, so call also marks the request as JSON.
Domain DomainClient::recheck(std::string_view hostname) {
  return transport::decode(
      call("POST", "/" + text::percent_encode(normalise_hostname(hostname)) + "/recheck", std::string("{}")),
      read_domain);
}

}  // namespace norv::service::domains
