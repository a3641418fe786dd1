// Frontmatter merge: one outcome per property, a list union when both sides changed a list,
// the later moment for timestamp properties, and a flag that breaks every other tie.
#include "core/query/plan.hpp"
#include "core/fm/merge.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>
#include <set>

#include "core/fm/text.hpp"

namespace norv::fm {

using types::FmValue;

namespace {

bool is_timestamp_key(std::string_view key) {
  std::string l(key);
  for (auto& c : l)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  for (auto k : {"updated", "lastmod", "modified", "updated_at", "last_updated", "last_modified", "date_modified"})
    if (l == k) return true;
  return false;
}

// Minutes east of UTC, from the one reader of the local offset.
int local_offset_minutes() { return query::plan::local_offset().total_seconds() / 60; }

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

bool digits(std::string_view s, size_t at, size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// A date or date-time text as a moment in milliseconds since 1970 (UTC); a text without its
// own zone is read at `offset` minutes.
std::optional<int64_t> moment_of(std::string_view raw, int offset) {
  std::string_view s = text::trim(raw);
  int y, mo, d;
  if (s.size() < 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d))
    return std::nullopt;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] + (mo == 2 && leap)) return std::nullopt;
  int64_t ms = days_from_civil(y, unsigned(mo), unsigned(d)) * 86400000;
  int zone = offset;
  if (s.size() > 10) {
    if (s[10] != 'T' && s[10] != ' ') return std::nullopt;
    int h, mi, sec = 0;
    if (!digits(s, 11, 2, h) || s.size() < 16 || s[13] != ':' || !digits(s, 14, 2, mi) || h > 23 || mi > 59)
      return std::nullopt;
    size_t p = 16;
    double frac = 0;
    if (p < s.size() && s[p] == ':') {
      if (!digits(s, p + 1, 2, sec) || sec > 59) return std::nullopt;
      p += 3;
      if (p < s.size() && s[p] == '.') {
        size_t q = p + 1;
        double scale = 0.1;
        while (q < s.size() && s[q] >= '0' && s[q] <= '9') frac += (s[q++] - '0') * scale, scale /= 10;
        if (q == p + 1) return std::nullopt;
        p = q;
      }
    }
    ms += (int64_t(h) * 3600 + mi * 60 + sec) * 1000 + int64_t(frac * 1000);
    if (p < s.size()) {
      std::string_view z = s.substr(p);
      if (z == "Z") {
        zone = 0;
      } else if (z[0] == '+' || z[0] == '-') {
        int zh, zm = 0;
        if (!digits(z, 1, 2, zh)) return std::nullopt;
        if (z.size() == 6 && z[3] == ':') {
          if (!digits(z, 4, 2, zm)) return std::nullopt;
        } else if (z.size() == 5) {
          if (!digits(z, 3, 2, zm)) return std::nullopt;
        } else if (z.size() != 3) {
          return std::nullopt;
        }
        if (zh > 23 || zm > 59) return std::nullopt;
        zone = (zh * 60 + zm) * (z[0] == '-' ? -1 : 1);
      } else {
        return std::nullopt;
      }
    }
  }
  return ms - int64_t(zone) * 60000;
}

std::optional<int64_t> value_moment(const FmValue& v) {
  if (!(v.is_text() || v.is_date() || v.is_datetime())) return std::nullopt;
  return moment_of(v.str(), local_offset_minutes());
}

FmValue conflict(std::string_view key, const FmValue& o, const FmValue& t, bool prefer_theirs) {
  if (o.eq(t)) return o;
  if (o.is_list() && t.is_list()) {
    types::FmList out = o.items();
    for (const auto& item : t.items()) {
      bool seen = false;
      for (const auto& have : out)
        if (have.eq(item)) {
          seen = true;
          break;
        }
      if (!seen) out.push_back(item);
    }
    return FmValue::list(std::move(out));
  }
  if (is_timestamp_key(key)) {
    auto mo = value_moment(o), mt = value_moment(t);
    if (mo && mt && *mo != *mt) return *mo < *mt ? t : o;
  }
  return prefer_theirs ? t : o;
}

}  // namespace

types::PropMap merge_frontmatter(const types::PropMap& base, const types::PropMap& ours,
                                 const types::PropMap& theirs, bool prefer_theirs) {
  std::set<std::string> keys;
  for (const auto* m : {&base, &ours, &theirs})
    for (const auto& kv : *m) keys.insert(kv.first);
  types::PropMap out;
  for (const auto& k : keys) {
    auto bi = base.find(k), oi = ours.find(k), ti = theirs.find(k);
    const FmValue* B = bi == base.end() ? nullptr : &bi->second;
    const FmValue* O = oi == ours.end() ? nullptr : &oi->second;
    const FmValue* T = ti == theirs.end() ? nullptr : &ti->second;
    std::optional<FmValue> r;
    if (!B) {
      if (O && !T) r = *O;
      else if (!O && T) r = *T;
      else if (O && T) r = conflict(k, *O, *T, prefer_theirs);
    } else if (O && !T) {
      if (!O->eq(*B) && !prefer_theirs) r = *O;
    } else if (!O && T) {
      if (!T->eq(*B) && prefer_theirs) r = *T;
    } else if (O && T) {
      bool oc = !O->eq(*B), tc = !T->eq(*B);
      if (!oc && !tc) r = *B;
      else if (!oc) r = *T;
      else if (!tc) r = *O;
      else r = conflict(k, *O, *T, prefer_theirs);
    }
    if (r) out.emplace(k, std::move(*r));
  }
  return out;
}

void ensure_frontmatter_supported(std::string_view path) {
  types::Kind k = types::kind_from_path(path);
  if (k == types::Kind::Md) return;
  throw Error::unsafe_frontmatter(
      path, fmt::format("{} files have no frontmatter; properties are a markdown convention", types::kind_name(k)));
}

Error with_path(const Error& err, std::string_view path) {
  if (err.kind() == error::Kind::UnsafeFrontmatter) return err.with_path(path);
  return err;
}

}  // namespace norv::fm
