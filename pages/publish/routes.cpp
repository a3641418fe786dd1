// Where each page is served, the relative links between pages, and facts from frontmatter.
#include "pages/publish/routes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "service/error.hpp"

namespace norv::pages::manifest {

namespace {

// Works out where pages and assets are served and reads a few facts from frontmatter. page_route
// settles extension, slug and index names, route_of adds a web link's prefix, and asset_route does
// the like for stored files. RouteTable refuses a second claim on a route, and
// check_reserved_route refuses reserved or malformed ones. Routes are kept unencoded, with the
// empty string as the site root; percent encoding is left to route_href, which writes the relative
// link between two routes. The date helpers feed updated_at_of, which brings several spellings to
// one timestamp form.
std::string_view strip_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

PublishScope PublishScope::folder(std::string_view root) {
  return {Kind::Folder, std::string(strip_slashes(root))};
}

void RouteTable::claim(const std::string& route, const std::string& source) {
  auto it = routes_.find(route);
  if (it != routes_.end()) {
    throw service::error::Error::rejected(
        service::error::RejectReason::PathCollision,
        fmt::format("{} and {} both publish to /{} — give one of them a different `slug:` or rename it", it->second,
                    source, route));
  }
  routes_.emplace(route, source);
}

// Composing to NFC and lowering the case gives one route to names that differ only in case or in
// how an accent is stored, so RouteTable can see the clash.
std::string route_text(std::string_view path) { return text::to_lower(text::nfc(path)); }

std::optional<std::string> fm_text(const FmMap& fm, std::string_view key) {
  auto it = fm.find(std::string(key));
  if (it == fm.end()) return std::nullopt;
  std::string s = it->second.to_search_text();
  std::string_view t = text::trim_unicode_ws(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A slug with an inner slash replaces the whole path, a plain one only the file name: for
// `notes/a.md`, slug `b` gives `notes/b` and slug `x/b` gives `x/b`. An index page takes the route
// of its folder, so `notes/index.md` becomes `notes` and a top-level `index.md` the empty route.
std::string page_route(std::string_view rel_path, const FmMap& fm) {
  std::string_view stem = rel_path;
  for (std::string_view ext : {".md", ".markdown", ".html", ".htm", ".canvas"}) {
    if (stem.ends_with(ext)) {
      stem.remove_suffix(ext.size());
      break;
    }
  }
  std::string slug;
  if (auto s = fm_text(fm, "slug")) slug = std::string(strip_slashes(text::trim_unicode_ws(*s)));
  std::string base;
  if (slug.empty()) {
    base = std::string(stem);
  } else if (slug.find('/') != std::string::npos) {
    base = slug;
  } else if (auto slash = stem.rfind('/'); slash != std::string_view::npos) {
    base = std::string(stem.substr(0, slash + 1)) + slug;
  } else {
    base = slug;
  }
  std::string r = route_text(base);
  if (r == "index") return {};
  if (r.ends_with("/index")) r.resize(r.size() - 6);
  return r;
}

std::string route_of(const std::optional<LinkContext>& link, std::string_view rel_path, const FmMap* fm) {
  static const FmMap empty;
  std::string r = page_route(rel_path, fm ? *fm : empty);
  if (!link) return r;
  // A link to a single file serves it at the prefix itself, whatever its name or slug.
  if (link->is_file) return link->prefix;
  return r.empty() ? link->prefix : link->prefix + "/" + r;
}

void check_reserved_route(std::string_view source, std::string_view route) {
  if (route == "_norv" || route.starts_with("_norv/")) {
    throw service::error::Error::rejected(
        service::error::RejectReason::ReservedPath,
        fmt::format("{} publishes to /{}, and `{}/` is reserved inside every site", source, route, "_norv"));
  }
  if (has_unsafe_segment(route)) {
    throw service::error::Error::rejected(
        service::error::RejectReason::ReservedPath,
        fmt::format("{} publishes to /{}, and a route cannot hold an empty, `.` or `..` segment", source, route));
  }
}

bool has_unsafe_segment(std::string_view route) {
  if (route.empty()) return false;
  for (const auto& seg : split_route(route))
    if (seg.empty() || seg == "." || seg == "..") return true;
  return false;
}

// An empty route gives no segments, while `a//b` and `a/` give empty ones. has_unsafe_segment
// relies on that to find stray slashes.
std::vector<std::string> split_route(std::string_view route) {
  std::vector<std::string> out;
  if (route.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t slash = route.find('/', start);
    if (slash == std::string_view::npos) {
      out.emplace_back(route.substr(start));
      break;
    }
    out.emplace_back(route.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string encode_route_segment(std::string_view segment) {
  auto needs = [](uint32_t cp) {
    // Covers controls, space and characters that would end or alter a link, such as `?`, `#` and
    // `%`. Letters outside ASCII are left as they are.
    if (cp <= 0x20 || cp == 0x22 || cp == 0x23 || cp == 0x25 || cp == 0x3C || cp == 0x3E || cp == 0x3F) return true;
    if ((cp >= 0x5B && cp <= 0x5E) || cp == 0x60 || (cp >= 0x7B && cp <= 0x7D)) return true;
    return cp >= 0x7F && cp <= 0x9F;
  };
  std::string out;
  out.reserve(segment.size());
  size_t i = 0;
  while (i < segment.size()) {
    uint32_t cp = 0;
    size_t n = text::decode_utf8(segment, i, cp);
    // A byte that does not decode counts as one step, so the loop moves on. U+FFFD serves only the
    // test below; the byte itself is copied out.
    if (n == 0) n = 1, cp = 0xFFFD;
    if (needs(cp)) {
      for (size_t k = 0; k < n; ++k) out += fmt::format("%{:02X}", static_cast<unsigned char>(segment[i + k]));
    } else {
      out.append(segment.substr(i, n));
    }
    i += n;
  }
  return out;
}

// The last segment of `from` is a page name and not a folder. From `a/b/c` to `a/d/e` the folder
// `a` is shared, one `..` leaves `b`, and the result is `../d/e`.
std::string route_href(std::string_view from, std::string_view to) {
  auto f = split_route(from);
  auto t = split_route(to);
  // The root has no page name to drop, and end() - 1 is not valid on an empty vector.
  std::vector<std::string> ffolders(f.begin(), f.empty() ? f.end() : f.end() - 1);
  std::optional<std::string> name;
  if (!t.empty()) {
    name = t.back();
    t.pop_back();
  }
  size_t shared = 0;
  while (shared < ffolders.size() && shared < t.size() && ffolders[shared] == t[shared]) ++shared;
  std::string out;
  auto add = [&](std::string_view part) {
    if (!out.empty()) out += '/';
    out += part;
  };
  bool wrote = false;
  for (size_t i = shared; i < ffolders.size(); ++i) add(".."), wrote = true;
  for (size_t i = shared; i < t.size(); ++i) add(encode_route_segment(t[i])), wrote = true;
  if (name) {
    if (wrote) out += '/';
    out += encode_route_segment(*name);
  } else {
    // Only the root has no name: it is `./` from `a` and `../` from `a/b`.
    if (!wrote) out = ".";
    out += '/';
  }
  std::string_view first = std::string_view(out).substr(0, out.find('/'));
  // A colon in the first segment would be read as a URL scheme, so `a:b` is written `./a:b`.
  if (first.find(':') != std::string_view::npos) out = "./" + out;
  return out;
}

// Keeps the extension, unlike page_route. With folder root `notes`, `notes/img/A.png` becomes
// `img/a.png`, while a file outside the root keeps its full path.
std::string asset_route(const PartSource& source, const std::optional<LinkContext>& link, std::string_view vault_path) {
  std::string_view p = vault_path;
  if (source.kind == PartSource::Kind::Scope && source.scope.kind == PublishScope::Kind::Folder &&
      !source.scope.root.empty()) {
    const std::string& root = source.scope.root;
    if (p.size() > root.size() && p.starts_with(root) && p[root.size()] == '/') p.remove_prefix(root.size() + 1);
  }
  std::string r = route_text(p);
  if (!link) return r;
  return r.empty() ? link->prefix : link->prefix + "/" + r;
}

namespace {

// Reads exactly n digits at s[i]; advances i.
bool digits(std::string_view s, size_t& i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  int v = 0;
  for (size_t k = 0; k < n; ++k) {
    char c = s[i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  i += n;
  return true;
}

// Moves i only on a match, so callers can try another character at the same position.
bool lit(std::string_view s, size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

struct Stamp {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
  std::string frac;             // digits without trailing zeros
  std::optional<int> offset;    // minutes east of UTC; none for Z
};

bool valid_date(int y, int mo, int d) {
  if (mo < 1 || mo > 12 || d < 1) return false;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // By the Gregorian rule 2000 is a leap year and 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int max = mo == 2 && leap ? 29 : days[mo - 1];
  return d <= max;
}

bool read_date(std::string_view s, size_t& i, Stamp& st) {
  return digits(s, i, 4, st.y) && lit(s, i, '-') && digits(s, i, 2, st.mo) && lit(s, i, '-') &&
         digits(s, i, 2, st.d) && valid_date(st.y, st.mo, st.d);
}

bool valid_time(const Stamp& st) { return st.h <= 23 && st.mi <= 59 && st.se <= 59; }

std::optional<Stamp> parse_rfc3339_form(std::string_view s) {
  Stamp st;
  size_t i = 0;
  if (!read_date(s, i, st)) return std::nullopt;
  if (!(lit(s, i, 'T') || lit(s, i, 't') || lit(s, i, ' '))) return std::nullopt;
  if (!(digits(s, i, 2, st.h) && lit(s, i, ':') && digits(s, i, 2, st.mi) && lit(s, i, ':') && digits(s, i, 2, st.se)))
    return std::nullopt;
  if (!valid_time(st)) return std::nullopt;
  if (lit(s, i, '.')) {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return std::nullopt;
    // Digits past the ninth are cut, not rounded, and trailing zeros then go: `.120` is kept as
    // `12` and `.000` leaves no fraction.
    st.frac = std::string(s.substr(start, std::min<size_t>(i - start, 9)));
    while (!st.frac.empty() && st.frac.back() == '0') st.frac.pop_back();
  }
  if (lit(s, i, 'Z') || lit(s, i, 'z')) {
    st.offset = std::nullopt;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    int oh = 0, om = 0;
    if (!(digits(s, i, 2, oh) && lit(s, i, ':') && digits(s, i, 2, om)) || oh > 23 || om > 59) return std::nullopt;
    st.offset = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return st;
}

// Reads a date alone or with a time, but no zone, so the offset stays unset and stamp_text writes
// `Z`. With `seconds` false, a trailing `:30` is leftover text and fails.
std::optional<Stamp> parse_plain_form(std::string_view s, bool seconds, bool time) {
  Stamp st;
  size_t i = 0;
  if (!read_date(s, i, st)) return std::nullopt;
  if (time) {
    lit(s, i, 'T');
    lit(s, i, ' ');
    if (!(digits(s, i, 2, st.h) && lit(s, i, ':') && digits(s, i, 2, st.mi))) return std::nullopt;
    if (seconds && !(lit(s, i, ':') && digits(s, i, 2, st.se))) return std::nullopt;
    if (!valid_time(st)) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return st;
}

std::string stamp_text(const Stamp& st) {
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", st.y, st.mo, st.d, st.h, st.mi, st.se);
  if (!st.frac.empty()) out += "." + st.frac;
  if (!st.offset || *st.offset == 0) {
    out += 'Z';
  } else {
    int o = *st.offset;
    // The sign is printed apart because dividing a negative offset makes both parts negative: -330
    // comes out as `-05:30`.
    out += fmt::format("{}{:02}:{:02}", o < 0 ? '-' : '+', std::abs(o) / 60, std::abs(o) % 60);
  }
  return out;
}

}  // namespace

// Keys are tried in order, and a value that no form can read passes on to the next key.
// `2024-05-01` fails the three forms that need a time and comes out as `2024-05-01T00:00:00Z`.
std::optional<std::string> updated_at_of(const FmMap& fm) {
  for (std::string_view key : {"updated", "modified", "last_updated", "date"}) {
    auto t = fm_text(fm, key);
    if (!t) continue;
    std::optional<Stamp> st = parse_rfc3339_form(*t);
    if (!st) st = parse_plain_form(*t, true, true);
    if (!st) st = parse_plain_form(*t, false, true);
    if (!st) st = parse_plain_form(*t, false, false);
    if (st) return stamp_text(*st);
  }
  return std::nullopt;
}

// One page with such a tag settles it for the whole set.
bool uses_component_tags(const std::vector<std::string_view>& pages) {
  for (auto html : pages) {
    if (html.find("<norv-") != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace norv::pages::manifest
