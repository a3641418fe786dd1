// What every service request shares: the answer read as text, the excerpt, path segment encoding,
// request bodies, decode failures and the publish endpoints' refusal mapping.
#include "service/transport.hpp"

#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"

namespace norv::service::transport {

using error::Error;

// The body error is checked first, so a body cut off midway is never handed on as an answer. The
// status is copied without being judged: a 500 returns normally here.
Answer read_response_body(const agent::Response& r) {
  if (r.body_error) throw Error::unreachable("reading the response body failed: " + *r.body_error);
  Answer a{r.status, r.body};
  if (!text::valid_utf8(a.text)) {
    // Five characters are enough to compare with "text/". A shorter or empty content type is fine,
    // because substr from position 0 does not throw; it simply fails the match.
    if (!text::ascii_lower(std::string_view(r.content_type).substr(0, 5)).starts_with("text/"))
      throw Error::unreachable("reading the response body failed: the body is not valid UTF-8");
    a.text = text::lossy_utf8(a.text, text::Replace::MaximalSubpart);
  }
  return a;
}

std::string body_excerpt(std::string_view body) {
  std::string_view t = text::trim_unicode_ws(body);
  if (t.empty()) return "empty response body";
  std::string out;
  // 400 characters of at most 4 bytes plus a 3-byte ellipsis make 1603 bytes, so a cut excerpt
  // fits within 1700.
  out.reserve(std::min<size_t>(t.size(), 1700));
  size_t chars = 0, i = 0;
  while (i < t.size()) {
    // Tested before the next character is decoded, so the ellipsis appears only when a 401st
    // character exists.
    if (chars == 400) {
      out += "\u2026";
      return out;
    }
    uint32_t cp = 0;
    size_t n = text::decode_utf8(t, i, cp);
    // Undecodable input still advances by one byte; without that the loop would never end.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    if ((cp < 0x20 && cp != '\n' && cp != '\t') || cp == 0x7F) cp = 0xFFFD;
    text::append_utf8(out, cp);
    i += n;
    ++chars;
  }
  return out;
}

// Always throws, so control never returns to the caller.
void decode_failure(uint16_t status, const std::string& reader_message) {
  throw Error::protocol("server returned " + std::to_string(status) + " with a body this client cannot read (" +
                        reader_message + ")");
}

Answer exchange(agent::Agent& agent, const agent::Request& request) { return read_response_body(agent.send(request)); }

namespace {
struct RejectBody {
  std::optional<error::RejectReason> reject;
  std::optional<std::string> detail;
};

// Position ties the lists together: index 0 is reject and index 1 is detail, in the names, the
// needs and the setter alike. Reordering one means reordering all.
const record::Shape<RejectBody>& reject_shape() {
  static const record::Shape<RejectBody> s{
      "struct RejectBody",
      {"reject", "detail"},
      {record::Need::Optional, record::Need::Optional},
      [](RejectBody& b, size_t i, const json::Content& v) {
        if (i == 1) {
          b.detail = record::text(v);
          return;
        }
        std::string code = record::text(v);
        // An unknown code throws, which makes http_failure treat the whole body as no refusal and
        // fall back to the status.
        b.reject = error::reason_from_code(code);
        if (!b.reject)
          throw json::JsonReadError("unknown variant `" + code +
                                    "`, expected one of `missing_blob`, `quota`, `path_collision`, `unknown_group`, "
                                    "`bad_version`, `reserved_workspace`, `reserved_path`");
      }};
  return s;
}
}  // namespace

// Returns the error instead of throwing it, leaving that to the caller.
Error http_failure(uint16_t status, std::string_view body) {
  std::optional<RejectBody> b;
  try {
    // A body that is not a readable refusal, such as an HTML page, is expected here: the read
    // error is dropped and b stays empty.
    b = record::decode(body, [](const json::Content& c) { return record::read(c, reject_shape()); });
  } catch (const json::JsonReadError&) {
  }
  if (b && b->reject) {
    // Trimming only decides whether the detail is blank; the text passed on keeps its own spacing.
    if (b->detail && !text::trim_unicode_ws(*b->detail).empty()) return Error::rejected(*b->reject, *b->detail);
    return Error::rejected(*b->reject,
                           "the server refused the request with HTTP " + std::to_string(status) + " and no further detail");
  }
  std::string ex = body_excerpt(body);
  switch (status) {
    case 401:
    case 403:
      return Error::server(status, "the token was refused. Check $NORV_PUBLISH_TOKEN or --token-file, and that it belongs to this site. (" + ex + ")");
    case 404:
      return Error::server(status, "no such site on this server. Check `site_id` in .norv/publish/config.json. (" + ex + ")");
    case 413:
      return Error::server(status, "one fragment is larger than the server accepts. A single page is capped at 4 MiB of HTML; split the note. (" + ex + ")");
    default:
      return Error::server(status, ex);
  }
}

}  // namespace norv::service::transport
