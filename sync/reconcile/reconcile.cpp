// Which merge a file gets follows from its path; every step that cannot decide hands over to the
// next, down to the line merge, which always gives a result.
#include "sync/reconcile/reconcile.hpp"

#include <optional>

#include "core/canvas/document/format.hpp"
#include "core/canvas/edit/merge.hpp"
#include "core/error.hpp"
#include "core/fm/edit.hpp"
#include "core/fm/merge.hpp"
#include "core/text/unicode.hpp"

namespace norv::sync::reconcile {

namespace {

using canvas::CJson;
using Members = std::vector<CJson::Member>;

// The last seven bytes are compared without regard to ASCII case, so "Plan.CANVAS" is a board too.
bool is_board_path(std::string_view p) {
  if (p.size() < 7) return false;
  auto tail = p.substr(p.size() - 7);
  if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) return false;
  return text::ascii_lower(tail) == ".canvas";
}

// Case matters here, unlike for boards. The prefix is tested at the very start of the path, and
// files in deeper folders under it match as well.
bool is_settings_path(std::string_view p) {
  return p.size() >= 6 && p.substr(0, 6) == ".norv/" && p.substr(p.size() - 5) == ".json";
}

// Gives nothing both for text that does not parse and for valid JSON of another type, such as an
// array; callers take either as "this step cannot decide".
std::optional<CJson> parse_object(std::string_view t) {
  try {
    auto v = canvas::json::parse(t);
    if (v.is_object()) return v;
  } catch (const Error&) {
  }
  return std::nullopt;
}

// Empty text counts as blank. The loop moves by the byte length decode_utf8 returns, so each
// character is tested whole.
bool is_blank(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    uint32_t cp = 0;
    i += text::decode_utf8(t, i, cp);
    if (!text::is_white_space(cp)) return false;
  }
  return true;
}

// The first member wins where a key is repeated. The result points into `m`, so it must not
// outlive that list.
const CJson* lookup(const Members& m, std::string_view key) {
  for (const auto& [k, v] : m)
    if (k == key) return &v;
  return nullptr;
}

// Settles a key that both sides hold and neither side's base comparison could decide: theirs wins
// whole, unless `descend` is set and both values are objects. Those are merged one level down,
// with a base that is no object read as empty. With base {"x":1,"y":1}, ours {"x":2,"y":1} and
// theirs {"x":1,"y":3}, the result is {"x":2,"y":3}. The inner call passes false, so anything
// nested deeper goes to theirs as a unit.
std::optional<CJson> both_changed(const CJson* b, const CJson& o, const CJson& t, bool descend) {
  if (descend && o.is_object() && t.is_object()) {
    static const Members none;
    const Members& bm = b && b->is_object() ? b->members : none;
    return CJson::object(merge_objects(bm, o.members, t.members, false));
  }
  return t;
}

// Null means the side does not hold the key, and an empty result leaves the key out of the merge.
std::optional<CJson> decide(const CJson* b, const CJson* o, const CJson* t, bool descend) {
  if (o) {
    if (b) {
      if (b->eq(*o)) {
        if (t) return *t;
        return std::nullopt;
      }
      // Theirs' deletion wins even over a value ours changed.
      if (!t) return std::nullopt;
      if (t->eq(*b)) return *o;
      return both_changed(b, *o, *t, descend);
    }
    if (!t) return *o;
    return both_changed(b, *o, *t, descend);
  }
  if (b) {
    // Ours' deletion holds only while theirs still equals the base; a value theirs changed comes
    // back.
    if (!t || t->eq(*b)) return std::nullopt;
    return *t;
  }
  if (t) return *t;
  return std::nullopt;
}

// Gives up when either side is no object, or when a base with content is not one, since deletions
// could not then be told from additions.
std::optional<Reconciled> merge_settings(std::string_view base, std::string_view ours, std::string_view theirs) {
  auto o = parse_object(ours);
  auto t = parse_object(theirs);
  if (!o || !t) return std::nullopt;
  CJson b = CJson::object();
  // A blank base acts as an empty object: every key on either side is then an addition, and none
  // is dropped as deleted.
  if (!is_blank(base)) {
    auto pb = parse_object(base);
    if (!pb) return std::nullopt;
    b = std::move(*pb);
  }
  CJson merged = CJson::object(merge_objects(b.members, o->members, t->members, true));
  // When the merged value equals one side, that side's own bytes are used, which keeps its
  // formatting. Only a true mixture is printed anew, and it ends in a newline only if ours did.
  if (merged.eq(*t)) return Merged{std::string(theirs)};
  if (merged.eq(*o)) return Merged{std::string(ours)};
  std::string out;
  canvas::format::write_value_pretty(merged, 0, out);
  if (!ours.empty() && ours.back() == '\n') out += '\n';
  return Merged{std::move(out)};
}

// The end of the text counts as a character start, so a note that is all frontmatter can still be
// split there.
bool char_start(std::string_view t, size_t i) {
  return i == t.size() || (static_cast<unsigned char>(t[i]) & 0xC0) != 0x80;
}

// The split point of a note with a frontmatter block, when it is usable.
std::optional<size_t> head_end(std::string_view t) {
  if (!FmEdit::block(t)) return std::nullopt;
  size_t s = FmEdit::body_start(t);
  if (s == 0 || !char_start(t, s)) return std::nullopt;
  return s;
}

// `head` goes in front of the merged or marked text only. The two versions in a Conflict are the
// full files, so callers must pass whole texts here, not bodies.
Reconciled from_text(TextMerge m, std::string_view ours, std::string_view theirs, const std::string& head = {}) {
  if (m.clean()) return Merged{head + m.text};
  return Conflict{std::string(ours), std::string(theirs), head + m.text};
}

// Splits all three versions into frontmatter and body and merges the parts separately. All three
// need a block that can be split off and parsed; otherwise the caller falls back to merging the
// whole file as lines.
std::optional<Reconciled> merge_note(std::string_view base, std::string_view ours, std::string_view theirs,
                                     bool prefer_theirs, bool prose, bool ours_first) {
  auto hb = head_end(base), ho = head_end(ours), ht = head_end(theirs);
  if (!hb || !ho || !ht) return std::nullopt;
  auto pb = FmEdit::parse(base.substr(0, *hb)), po = FmEdit::parse(ours.substr(0, *ho)),
       pt = FmEdit::parse(theirs.substr(0, *ht));
  if (!pb.ok || !po.ok || !pt.ok) return std::nullopt;
  auto props = fm::merge_frontmatter(pb.props, po.props, pt.props, prefer_theirs);
  std::string head;
  // A side whose properties already equal the merged ones lends its block byte for byte, ours
  // first; only a real mixture is rewritten.
  if (props == po.props) {
    head = ours.substr(0, *ho);
  } else if (props == pt.props) {
    head = theirs.substr(0, *ht);
  } else {
    std::string rewritten;
    try {
      rewritten = FmEdit::replace_block(ours, props);
    } catch (const Error&) {
      return std::nullopt;
    }
    // Only the head of the rewritten note is kept, because its body is still ours unmerged. The
    // split point is worked out again since the new block may differ in length.
    size_t s = FmEdit::body_start(rewritten);
    if (!FmEdit::block(rewritten) || !char_start(rewritten, s)) return std::nullopt;
    head = rewritten.substr(0, s);
  }
  return from_text(merge_text(base.substr(*hb), ours.substr(*ho), theirs.substr(*ht), prose, ours_first), ours, theirs,
                   head);
}

}  // namespace

// Keys come out in ours' order, followed by those only theirs holds, in theirs' order. A key found
// only in the base is never visited, so what both sides deleted stays deleted.
Members merge_objects(const Members& base, const Members& ours, const Members& theirs, bool descend) {
  Members out;
  for (const auto& [k, v] : ours)
    if (auto r = decide(lookup(base, k), &v, lookup(theirs, k), descend)) out.emplace_back(k, std::move(*r));
  for (const auto& [k, v] : theirs)
    if (!lookup(ours, k))
      if (auto r = decide(lookup(base, k), nullptr, &v, descend)) out.emplace_back(k, std::move(*r));
  return out;
}

// Anything not listed is prose, including names with no dot or a trailing one. The last dot of the
// whole path is used, so "a.b/c" yields "b/c" and is prose.
bool is_prose_path(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == path.size()) return true;
  std::string ext = text::ascii_lower(path.substr(dot + 1));
  return !(ext == "yml" || ext == "yaml" || ext == "json" || ext == "canvas" || ext == "base");
}

// Goes from the most specific step to the most general: joint insertions, then one side containing
// the other, then the line merge. Note bodies come through here.
TextMerge merge_text(std::string_view base, std::string_view ours, std::string_view theirs, bool prose,
                     bool ours_first) {
  if (prose)
    if (auto r = merge_insertions(base, ours, theirs, ours_first)) return {TextMerge::Kind::Clean, std::move(*r)};
  switch (pick_side_trimmed(base, ours, theirs)) {
    case Side::Ours: return {TextMerge::Kind::Clean, std::string(ours)};
    case Side::Theirs: return {TextMerge::Kind::Clean, std::string(theirs)};
    case Side::Neither: break;
  }
  return merge_lines(base, ours, theirs, prose, ours_first);
}

Reconciled reconcile(std::string_view base, std::string_view ours, std::string_view theirs, const ReconcileCtx& ctx) {
  // These two tests come before any look at the path, so a change made on one side alone is never
  // parsed or reformatted.
  if (ours == theirs || theirs == base) return KeepOurs{};
  if (ours == base) return TakeTheirs{std::string(theirs)};
  const bool board = is_board_path(ctx.path);
  if (board)
    if (auto r = canvas::merge::merge(base, ours, theirs, ctx.theirs_newer)) return std::move(*r);
  const bool settings = is_settings_path(ctx.path);
  if (settings)
    if (auto r = merge_settings(base, ours, theirs)) return std::move(*r);
  const bool prose = is_prose_path(ctx.path);

  // A JSON file the text steps merged cleanly into something that is no longer an object would
  // break the file; keep both versions instead.
  auto guard = [&](Reconciled r) -> Reconciled {
    if (!board && !settings) return r;
    auto* m = std::get_if<Merged>(&r);
    // Acts only if both inputs were objects themselves; where one was already broken, the text
    // result stands. The Conflict then carries the merged bytes as its marked text.
    if (!m || parse_object(m->bytes) || !parse_object(ours) || !parse_object(theirs)) return r;
    std::string marked = std::move(m->bytes);
    return Conflict{std::string(ours), std::string(theirs), std::move(marked)};
  };

  // Board and settings paths are never prose, so this return cannot bypass `guard`. A result equal
  // to one side is reported as that side instead of as a merge.
  if (prose)
    if (auto r = merge_insertions(base, ours, theirs, ctx.ours_first)) {
      if (*r == ours) return KeepOurs{};
      if (*r == theirs) return TakeTheirs{std::move(*r)};
      return Merged{std::move(*r)};
    }
  switch (pick_side_trimmed(base, ours, theirs)) {
    case Side::Ours: return KeepOurs{};
    case Side::Theirs: return TakeTheirs{std::string(theirs)};
    case Side::Neither: break;
  }
  if (auto r = merge_note(base, ours, theirs, ctx.theirs_newer, prose, ctx.ours_first)) return guard(std::move(*r));
  return guard(from_text(merge_lines(base, ours, theirs, prose, ctx.ours_first), ours, theirs));
}

}  // namespace norv::sync::reconcile
