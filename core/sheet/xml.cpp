// The expat-based XML reader of workbook parts, refusing every document type declaration.
#include "core/sheet/xml.hpp"

#include <expat.h>

#include <exception>

#include <fmt/format.h>

namespace norv::sheet::xml {

std::string_view local(std::string_view q) {
  size_t colon = q.find(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

const std::string_view* find(const std::vector<Attr>& attrs, std::string_view name) {
  for (const auto& a : attrs)
    if (a.name == name) return &a.value;
  return nullptr;
}

std::string escape(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

struct State {
  XML_Parser p;
  const Handler* h;
  std::string refused;
  std::vector<Attr> attrs;
  // Namespace prefixes bound by the open elements ("" for the default namespace), and per open
  // element how many bindings were there before it.
  std::vector<std::pair<std::string, std::string>> binds;
  std::vector<size_t> marks;
  std::string_view qname;  // of the element behind the current start callback
  std::exception_ptr thrown;  // a handler's, thrown again once the parser is freed
};

// A handler's exception must not unwind through expat's frames, which would leak the parser: it
// is kept and the parse stopped.
template <class F>
void guarded(State* s, F&& f) {
  if (s->thrown) return;
  try {
    f();
  } catch (...) {
    s->thrown = std::current_exception();
    XML_StopParser(s->p, XML_FALSE);
  }
}

void refuse(State* s, const char* why) {
  if (s->refused.empty()) s->refused = why;
  XML_StopParser(s->p, XML_FALSE);
}

void on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<State*>(ud);
  s->marks.push_back(s->binds.size());
  if (!s->h->start) return;
  s->h->at = size_t(XML_GetCurrentByteIndex(s->p));
  s->h->len = size_t(XML_GetCurrentByteCount(s->p));
  s->attrs.clear();
  for (size_t i = 0; atts[i]; i += 2) {
    std::string_view n = atts[i];
    if (n.starts_with("xmlns") && (n.size() == 5 || n[5] == ':'))
      s->binds.emplace_back(std::string(n.size() == 5 ? std::string_view() : n.substr(6)), atts[i + 1]);
    s->attrs.push_back({local(n), atts[i + 1]});
  }
  s->qname = name;
  s->h->state = s;
  guarded(s, [&] { s->h->start(local(name), s->attrs); });
}

void on_end(void* ud, const XML_Char* name) {
  auto* s = static_cast<State*>(ud);
  if (!s->marks.empty()) {
    s->binds.resize(s->marks.back());
    s->marks.pop_back();
  }
  if (!s->h->end) return;
  s->h->at = size_t(XML_GetCurrentByteIndex(s->p));
  s->h->len = size_t(XML_GetCurrentByteCount(s->p));
  guarded(s, [&] { s->h->end(local(name)); });
}

void on_text(void* ud, const XML_Char* t, int len) {
  auto* s = static_cast<State*>(ud);
  if (s->h->text) guarded(s, [&] { s->h->text(std::string_view(t, size_t(len))); });
}

void on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  refuse(static_cast<State*>(ud), "a document type declaration is not allowed in a workbook part");
}

void on_entity(void* ud, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*, const XML_Char*,
               const XML_Char*) {
  refuse(static_cast<State*>(ud), "an entity declaration is not allowed in a workbook part");
}

}  // namespace

std::string_view Handler::uri() const {
  const auto* s = static_cast<const State*>(state);
  if (!s) return {};
  size_t colon = s->qname.find(':');
  std::string_view prefix = colon == std::string_view::npos ? std::string_view() : s->qname.substr(0, colon);
  for (auto it = s->binds.rbegin(); it != s->binds.rend(); ++it)
    if (it->first == prefix) return it->second;
  return {};
}

bool in_main(const Handler& h) {
  std::string_view u = h.uri();
  return u.empty() || u == kMainNs || u == kStrictMainNs;
}

bool is_utf16(std::string_view b) {
  return b.size() >= 2 && ((b[0] == '\xFE' && b[1] == '\xFF') || (b[0] == '\xFF' && b[1] == '\xFE') ||
                           (b[0] == '\0' && b[1] == '<') || (b[0] == '<' && b[1] == '\0'));
}

std::string parse(std::string_view bytes, const Handler& h) {
  // Parts are UTF-8 but for the odd producer's UTF-16, told by its byte-order mark or its first
  // "<"; any other declared encoding is read as UTF-8, as before.
  const char* encoding = "UTF-8";
  if (is_utf16(bytes)) encoding = bytes[0] == '\xFE' || bytes[0] == '\0' ? "UTF-16BE" : "UTF-16LE";
  XML_Parser p = XML_ParserCreate(encoding);
  if (!p) return "out of memory";
  State s{p, &h, {}, {}};
  XML_SetUserData(p, &s);
  XML_SetElementHandler(p, on_start, on_end);
  XML_SetCharacterDataHandler(p, on_text);
  XML_SetStartDoctypeDeclHandler(p, on_doctype);
  XML_SetEntityDeclHandler(p, on_entity);
  XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  std::string out;
  size_t off = 0;
  const size_t chunk = 1 << 20;
  do {
    size_t n = std::min(chunk, bytes.size() - off);
    bool last = off + n == bytes.size();
    if (XML_Parse(p, bytes.data() + off, int(n), last) == XML_STATUS_ERROR) {
      out = !s.refused.empty() ? s.refused
                               : fmt::format("bad XML at line {}: {}", XML_GetCurrentLineNumber(p),
                                             XML_ErrorString(XML_GetErrorCode(p)));
      break;
    }
    off += n;
  } while (off < bytes.size());
  XML_ParserFree(p);
  h.state = nullptr;
  if (s.thrown) std::rethrow_exception(s.thrown);
  return out;
}

}  // namespace norv::sheet::xml
