// Page templating: the slot language, the HTML blocks in the slots and the manifest's template step.
#include "pages/publish/templating.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <fmt/format.h>

#include "core/design/classes.hpp"
#include "core/html/escape.hpp"
#include "core/platform/clock.hpp"
#include "core/render/sanitize.hpp"
#include "core/text/hex.hpp"
#include "core/text/path_parts.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "pages/publish/assemble.hpp"
#include "pages/publish/routes.hpp"

namespace norv::pages::theme {

namespace cls = design::cls;

namespace {

// Placed in the head before the style sheets so that a saved theme is set on the root element
// before the page is painted. The try is needed because reading localStorage throws in browsers
// that block storage.
constexpr std::string_view kThemeScript =
    "<script>try{var t=localStorage.getItem('norv-theme');if(t){document.documentElement.dataset.theme=t}}catch(e){}"
    "</script>";

// "-" and "_" as spaces, the first character upper-cased.
std::string humanize(std::string_view segment) {
  // The first character is measured in UTF-8 bytes and upper-cased as a whole: "über-uns" has a
  // two-byte first character and becomes "Über uns". The result is joined from two pieces because
  // the upper-case form may have another length.
  std::string s(segment);
  std::replace(s.begin(), s.end(), '-', ' ');
  std::replace(s.begin(), s.end(), '_', ' ');
  if (s.empty()) return s;
  size_t len = text::utf8_len(s, 0);
  if (len == 0) return s;
  std::string first = text::to_upper(std::string_view(s).substr(0, len));
  return first + s.substr(len);
}

// Used for both attribute values and element text, so helpers here can put a value in either place
// with the same call.
std::string E(std::string_view s) { return html::attr_escaped(s); }

// The route as a URL path: every segment encoded as hrefs encode it.
std::string encoded_route(std::string_view route) {
  // Segments are encoded one by one and the slashes copied between them; encoding the route in one
  // call would not keep its separators apart from its text.
  std::string out;
  size_t at = 0;
  while (true) {
    size_t slash = route.find('/', at);
    out += manifest::encode_route_segment(route.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at));
    if (slash == std::string_view::npos) break;
    out += '/';
    at = slash + 1;
  }
  return out;
}

// Lists only levels 2 and 3, as one flat list whose classes carry the depth. The links work only
// if the heading ids match those in the page's HTML. With no such heading the result is empty, so
// no bare navigation box appears.
std::string toc(const PageView& page) {
  std::string items;
  for (const auto& h : page.headings) {
    if (h.level != 2 && h.level != 3) continue;
    items += fmt::format("<li class=\"{}\"><a href=\"#{}\">{}</a></li>", h.level == 2 ? cls::toc_h2 : cls::toc_h3,
                         E(h.id), E(h.text));
  }
  if (items.empty()) return {};
  return fmt::format("<nav class=\"{}\" aria-label=\"On this page\"><ul>{}</ul></nav>", cls::toc, items);
}

// The navigation with no current page, and for each entry where its aria-current goes.
struct Nav {
  std::string html;
  // Byte offsets into `html`, one for each site entry and in the same order, so marks[i] belongs
  // to entries[i].
  std::vector<size_t> marks;
};

// Writes a section heading whenever the folder differs from that of the entry before, so entries
// must come sorted by path for a folder's pages to sit together. "guide/a" and "guide/b" share one
// "Guide" heading; entries at the root get none.
Nav nav_of(const SiteView& site, const LinkFn& link) {
  Nav n;
  if (site.entries.empty()) return n;
  n.html = fmt::format("<nav class=\"{}\" aria-label=\"Site\"><ul>", cls::nav);
  n.marks.reserve(site.entries.size());
  std::string previous;
  for (const auto& e : site.entries) {
    std::string folder = text::folder_of(e.path);
    if (folder != previous && !folder.empty())
      n.html += fmt::format("<li class=\"{}\">{}</li>", cls::nav_section, E(humanize(text::last_segment(folder))));
    previous = std::move(folder);
    n.html += "<li><a href=\"";
    n.html += E(link(e.path));
    n.html += '"';
    // Taken after the closing quote of the href and before the ">", which is exactly where another
    // attribute can be inserted.
    n.marks.push_back(n.html.size());
    n.html += '>';
    n.html += E(e.title);
    n.html += "</a></li>";
  }
  n.html += "</ul></nav>";
  return n;
}

// Copies the navigation in slices and inserts the attribute between them, leaving `n` untouched so
// that other pages can reuse it. `site` must hold the entries the navigation was built from, or
// the marks would point into the wrong links. With a mark at 80, bytes 0 to 79 are copied, then
// the attribute, then the rest from 80.
void append_nav(std::string& out, const Nav& n, const SiteView& site, const PageView& page) {
  if (n.html.empty()) return;
  constexpr std::string_view current = " aria-current=\"page\"";
  size_t from = 0;
  for (size_t i = 0; i < site.entries.size(); ++i) {
    if (site.entries[i].path != page.path) continue;
    out.append(n.html, from, n.marks[i] - from);
    out += current;
    from = n.marks[i];
  }
  // Copies what follows the last mark, or the whole navigation when this page is not among the
  // entries.
  out.append(n.html, from, std::string::npos);
}

std::string nav_for(const Nav& n, const SiteView& site, const PageView& page) {
  std::string out;
  append_nav(out, n, site, page);
  return out;
}

// Serves posts and backlinks alike; `kind` is the class of the list. The datetime attribute keeps
// the full date while the visible text is shortened.
std::string entry_list(const std::vector<Entry>& entries, std::string_view kind, const LinkFn& link) {
  if (entries.empty()) return {};
  std::string out = fmt::format("<ul class=\"{}\">", kind);
  for (const auto& e : entries) {
    out += "<li><a href=\"" + E(link(e.path)) + "\">" + E(e.title) + "</a>";
    if (e.date) out += "<time datetime=\"" + E(*e.date) + "\">" + E(short_date(*e.date)) + "</time>";
    if (!e.description.empty()) out += "<p>" + E(e.description) + "</p>";
    out += "</li>";
  }
  return out + "</ul>";
}

// Shows the dated entries, or all entries when none has a date. Covers go through `link` just as
// pages do, so they must be given as routes. Their alt text is empty because the title follows in
// the same link.
std::string projects(const SiteView& site, const LinkFn& link) {
  const auto& list = site.posts.empty() ? site.entries : site.posts;
  if (list.empty()) return {};
  std::string out = fmt::format("<ul class=\"{} {}\">", cls::grid, cls::projects);
  for (const auto& e : list) {
    out += fmt::format("<li class=\"{}\"><a href=\"{}\">", cls::card, E(link(e.path)));
    if (e.cover) out += "<img src=\"" + E(link(*e.cover)) + "\" alt=\"\" loading=\"lazy\">";
    out += fmt::format("<span class=\"{}\">{}</span>", cls::card_title, E(e.title));
    if (!e.description.empty()) out += fmt::format("<span class=\"{}\">{}</span>", cls::card_desc, E(e.description));
    out += "</a></li>";
  }
  return out + "</ul>";
}

std::string tag_list(const SiteView& site) {
  if (site.tags.empty()) return {};
  std::string out = fmt::format("<ul class=\"{}\">", cls::tags);
  for (const auto& [tag, count] : site.tags)
    out += fmt::format("<li><span class=\"{}\">{}<span class=\"{}\">{}</span></span></li>", cls::chip, E(tag), cls::tnum,
                       count);
  return out + "</ul>";
}

// The first and last pages lack a neighbour on one side and get an empty string there, so the slot
// simply vanishes.
std::string pager_link(const std::optional<Entry>& e, bool next, const Theme& theme, const LinkFn& link) {
  if (!e) return {};
  std::string_view kind = next ? cls::next : cls::prev;
  std::string_view rel = next ? "next" : "prev";
  return fmt::format("<a class=\"{}\" rel=\"{}\" href=\"{}\"><span>{}</span>{}</a>", kind, rel, E(link(e->path)),
                     E(next ? theme.label_next : theme.label_prev), E(e->title));
}

// Order matters in the head: the template's own style sheets come after the tokens and component
// sheets, so at equal specificity their rules win. Asset paths are taken to begin with "_assets/",
// which is cut off and replaced by the page's relative link to that folder: "_assets/css/a.css" is
// linked as that link plus "/css/a.css".
std::string head(const Theme& theme, const SiteView& site, const PageView& page, const LinkFn& link) {
  std::string a = link("_assets");
  std::string out;
  out += "<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
  out += kThemeScript;
  out += '\n';
  out += "<link rel=\"stylesheet\" href=\"" + E(a + "/tokens.css") + "\">\n";
  out += "<link rel=\"stylesheet\" href=\"" + E(a + "/components.css") + "\">\n";
  // A style sheet in a subfolder of the template is linked where it is published.
  for (const auto& asset : theme.assets)
    if (asset.path.ends_with(".css"))
      out += "<link rel=\"stylesheet\" href=\"" + E(a + "/" + asset.path.substr(std::string_view("_assets/").size())) +
             "\">\n";
  // The canonical and Open Graph tags need an absolute address, so they are left out when the site
  // has no root. Root and route are joined directly; a slash between them must already end the
  // root.
  if (!site.root.empty()) {
    std::string c = site.root + encoded_route(page.path);
    out += "<link rel=\"canonical\" href=\"" + E(c) + "\">\n";
    out += "<meta property=\"og:url\" content=\"" + E(c) + "\">\n";
    out += "<meta property=\"og:type\" content=\"article\">\n";
    out += "<meta property=\"og:title\" content=\"" + E(page.title.empty() ? site.title : page.title) + "\">\n";
    if (!page.description.empty()) out += "<meta property=\"og:description\" content=\"" + E(page.description) + "\">\n";
  }
  if (!page.description.empty()) out += "<meta name=\"description\" content=\"" + E(page.description) + "\">\n";
  out += "<script src=\"" + E(a + "/components.js") + "\" defer></script>\n";
  // The browser requests this while loading the page. The path is percent-encoded first, so that
  // characters such as "&" stay inside the query value, and escaped for the attribute afterwards.
  out += "<link rel=\"preload\" as=\"image\" href=\"" + E(link("_norv/px") + "?p=" + text::percent_encode(page.path)) + "\">\n";
  return out;
}

}  // namespace

// Uses the given title, then "Home" for the empty route, then the last segment made readable:
// "guide/first-steps" becomes "First steps".
std::string entry_title(std::string_view path, std::string_view title) {
  if (!title.empty()) return std::string(title);
  if (path.empty()) return "Home";
  return humanize(text::last_segment(path));
}

// Keeps at most ten bytes, so "2024-05-01T10:00" becomes "2024-05-01". The length test also
// guarantees that byte 10 exists for the loop below. If that byte continues a UTF-8 character, the
// cut moves back to the character's start, so a free-form date is never split inside one.
std::string short_date(std::string_view date) {
  if (date.size() <= 10) return std::string(date);
  size_t cut = 10;
  while (cut > 0 && (static_cast<unsigned char>(date[cut]) & 0xC0) == 0x80) --cut;
  return std::string(date.substr(0, cut));
}

namespace {

// One slot's value; none for a name that is not a slot. `nav` is the site navigation as the
// caller already made it for this page's folder, when it did.
std::optional<std::string> slot_value(std::string_view key, const Theme& theme, const SiteView& site, const PageView& page,
                                      const LinkFn& link, const Nav* nav) {
  // An empty string and no value mean different things to the caller: a known slot with nothing to
  // show disappears, while an unknown name leaves its braces in the page.
  if (key == "site.title") return E(site.title);
  if (key == "site.description") return E(site.description);
  if (key == "site.year") return E(site.year);
  if (key == "site.home") return E(link(""));
  if (key == "theme.assets") return E(link("_assets"));
  if (key == "page.title") return E(page.title);
  if (key == "page.description") return E(page.description);
  if (key == "page.path") return E(page.path);
  if (key == "page.updated") return page.updated ? E(*page.updated) : std::string();
  // The one slot a note fills with markup: it is placed balanced, so it ends inside its box.
  if (key == "page.content") return render::sanitize::balanced(page.content);
  if (key == "page.toc") return toc(page);
  // Without a ready navigation one is built for this page alone, with links made by the page's own
  // `link`.
  if (key == "nav") return nav ? nav_for(*nav, site, page) : nav_for(nav_of(site, link), site, page);
  if (key == "posts") return entry_list(site.posts, cls::posts, link);
  if (key == "projects") return projects(site, link);
  if (key == "backlinks") return entry_list(page.backlinks, cls::backlinks, link);
  if (key == "tags") return tag_list(site);
  if (key == "prev") return pager_link(page.prev, false, theme, link);
  if (key == "next") return pager_link(page.next, true, theme, link);
  if (key == "head") return head(theme, site, page, link);
  return std::nullopt;
}

// Fills the skeleton; each slot's value is made once, and only when the skeleton names it.
std::string fill(const Theme& theme, const SiteView& site, const PageView& page, bool home, const LinkFn& link,
                 const Nav* nav) {
  // A home page falls back to the ordinary page skeleton when the template has no index of its
  // own.
  const std::string& skeleton = home && theme.index_html ? *theme.index_html : theme.page_html;
  std::vector<std::pair<std::string, std::optional<std::string>>> made;
  // Unknown names are remembered too. The returned reference points into `made` and is valid only
  // until the next new key is added, so each value has to be written out before another is asked
  // for.
  auto value_of = [&](std::string_view key) -> const std::optional<std::string>& {
    for (const auto& [k, v] : made)
      if (k == key) return v;
    made.emplace_back(std::string(key), slot_value(key, theme, site, page, link, nav));
    return made.back().second;
  };
  std::string out;
  out.reserve(skeleton.size() + 4096);
  std::string_view rest = skeleton;
  // One pass over the skeleton. Inserted values go to `out` and are not scanned again, so a note
  // whose text contains "{{nav}}" shows those characters instead of a navigation.
  while (true) {
    size_t open = rest.find("{{");
    if (open == std::string_view::npos) {
      out += rest;
      break;
    }
    out += rest.substr(0, open);
    size_t close = rest.find("}}", open + 2);
    // An opening pair with no closing pair is plain text: the remainder is copied as it stands and
    // the scan stops.
    if (close == std::string_view::npos) {
      out += rest.substr(open);
      break;
    }
    std::string_view inner = rest.substr(open + 2, close - open - 2);
    // Spaces around the name are ignored for the lookup, so "{{ nav }}" works. The untrimmed text
    // is kept for unknown names, which are written back exactly as they were.
    std::string_view key = text::trim_ascii_ws(inner);
    if (key == "nav" && nav) {
      // The largest value by far: written straight into the page, with room for the rest.
      out.reserve(out.size() + nav->html.size() + 64 + rest.size() + page.content.size() + 4096);
      append_nav(out, *nav, site, page);
    } else if (const auto& v = value_of(key)) {
      out += *v;
    } else {
      out += "{{";
      out += inner;
      out += "}}";
    }
    rest.remove_prefix(close + 2);
  }
  return out;
}

}  // namespace

// Renders a single page with no shared navigation, so the navigation is made only if the skeleton
// names it.
std::string Theme::render(const SiteView& site, const PageView& page, bool home, const LinkFn& link) const {
  return fill(*this, site, page, home, link, nullptr);
}

namespace {

std::string render_in_folder(const Theme& theme, const SiteView& site, const PageView& page, bool home, const LinkFn& link,
                             std::map<std::string, Nav>& navs) {
  // Hrefs from a page depend only on its folder, so pages of one folder share one navigation.
  std::string folder = text::folder_of(page.path);
  // The cache is valid for one set of site entries and for links made relative to the page being
  // rendered. The first page of a folder builds the navigation and later ones only add their own
  // mark. Map nodes do not move, so the pointer handed to `fill` stays good.
  auto it = navs.find(folder);
  if (it == navs.end()) it = navs.emplace(folder, nav_of(site, link)).first;
  return fill(theme, site, page, home, link, &it->second);
}

}  // namespace

}  // namespace norv::pages::theme

namespace norv::pages::manifest {

// Builds the view of the whole site first, because each page may show navigation, neighbours,
// backlinks and tags drawn from all drafts. It then renders the drafts in their given order and,
// if needed, appends a generated home page.
std::vector<Page> apply_theme(const theme::Theme& theme, const service::config::SiteMeta& site,
                              const std::vector<Draft>& drafts,
                              const std::vector<std::pair<std::string, std::string>>& page_links, RouteTable& table) {
  using theme::Entry;
  std::vector<Entry> entries;
  entries.reserve(drafts.size());
  for (const auto& d : drafts)
    entries.push_back({d.meta.path, theme::entry_title(d.meta.path, d.meta.title), d.meta.description, d.date, d.cover});
  // Path order drives both the navigation's folder headings and the previous and next links.
  // Drafts with equal paths keep their given order.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::vector<Entry> posts;
  for (const auto& e : entries)
    if (e.date) posts.push_back(e);
  // Newest first, with ties settled by path so the output does not depend on draft order. Dates
  // are compared as text, which follows time only when they share a year-first form, as
  // "2024-05-01" and "2023-12-31" do.
  std::stable_sort(posts.begin(), posts.end(), [](const Entry& a, const Entry& b) {
    if (*a.date != *b.date) return *a.date > *b.date;
    return a.path < b.path;
  });

  std::map<std::string, size_t> counts;
  for (const auto& d : drafts)
    for (const auto& t : d.tags) counts[t]++;
  // The map hands the tags over in byte order and the stable sort below keeps that order among
  // equal counts: a=2, b=2, c=3 comes out as c, a, b.
  std::vector<std::pair<std::string, size_t>> tags(counts.begin(), counts.end());
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  // A clock set before 1970 is clamped to the epoch, giving the year 1970. No time zone is
  // applied, so the year changes at midnight UTC.
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(platform::clock::now().time_since_epoch()).count();
  if (secs < 0) secs = 0;
  auto days = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(secs)));
  std::string year = std::to_string(int(std::chrono::year_month_day(days).year()));

  // The lists are moved into the view, and the lookup maps below keep string views into its
  // entries. The entries must therefore stay unchanged until all pages are rendered.
  theme::SiteView view{site.title, site.description, site.root, year, std::move(entries), std::move(posts), std::move(tags)};
  // Route to position among the entries: the first entry with that path.
  std::map<std::string_view, size_t> position;
  for (size_t i = 0; i < view.entries.size(); ++i) position.emplace(view.entries[i].path, i);
  // Target route to the sources linking it, in link order.
  std::map<std::string_view, std::vector<std::string_view>> linked_from;
  // A page linking to itself is not its own backlink. The stored views point into `page_links`,
  // which outlives the map.
  for (const auto& [from, to] : page_links)
    if (from != to) linked_from[to].push_back(from);

  std::map<std::string, theme::Nav> navs;
  std::vector<Page> pages;
  // One place more than the drafts, for the home page that may be added at the end.
  pages.reserve(drafts.size() + 1);
  bool has_home = false;
  for (const auto& d : drafts) {
    const std::string& route = d.meta.path;
    if (route.empty()) has_home = true;
    theme::PageView page;
    page.path = route;
    page.title = d.meta.title;
    page.description = d.meta.description;
    page.content = d.html;
    // Sources that are not entries are skipped and repeated links count once, since a page may
    // link the same target several times. Links a to c, b to c and a to c again give c the
    // backlinks a and b.
    if (auto it = linked_from.find(route); it != linked_from.end()) {
      for (std::string_view from : it->second) {
        auto at = position.find(from);
        if (at == position.end()) continue;
        const Entry& e = view.entries[at->second];
        if (std::none_of(page.backlinks.begin(), page.backlinks.end(), [&](const Entry& b) { return b.path == e.path; }))
          page.backlinks.push_back(e);
      }
      std::stable_sort(page.backlinks.begin(), page.backlinks.end(),
                       [](const Entry& a, const Entry& b) { return a.path < b.path; });
    }
    // Neighbours follow path order, not date. With entries "", "a" and "b", page "a" is at
    // position 1 and gets "" before and "b" after. The test for position 0 keeps the unsigned
    // subtraction from wrapping.
    if (auto at = position.find(route); at != position.end()) {
      if (at->second > 0) page.prev = view.entries[at->second - 1];
      if (at->second + 1 < view.entries.size()) page.next = view.entries[at->second + 1];
    }
    // Read from the same HTML that becomes the page content, so the table of contents points at
    // ids present in the page.
    page.headings = theme::headings_of(d.html);
    page.updated = d.meta.updated_at;
    std::string body =
        theme::render_in_folder(theme, view, page, route.empty(), [&](std::string_view to) { return route_href(route, to); }, navs);
    Page p;
    p.source = d.source;
    p.meta = d.meta;
    // Hash and size replace those copied from the draft and describe the finished page, so a
    // changed title elsewhere in the navigation changes this hash as well. Both must be taken
    // before the body is moved away.
    p.meta.hash = hash_of(body);
    p.meta.size = body.size();
    p.body = std::move(body);
    pages.push_back(std::move(p));
  }

  // A home page is generated only when no draft holds the empty route and the template asks for
  // it. A draft at that route takes precedence.
  if (!has_home && theme.index_mode == theme::IndexMode::Auto) {
    theme::PageView page;
    page.title = site.title;
    page.description = site.description;
    std::string body = theme::render_in_folder(theme, view, page, true, [](std::string_view to) { return route_href("", to); }, navs);
    // The generated page takes the empty route in the table too, with the template named as its
    // source. Its `meta.path` is left at its default, and no draft stands behind it.
    table.claim("", fmt::format("<template {}>", theme.name));
    Page p;
    p.source = fmt::format("<template {}/index.html>", theme.name);
    p.meta.title = site.title;
    p.meta.description = site.description;
    p.meta.hash = hash_of(body);
    p.meta.size = body.size();
    p.body = std::move(body);
    pages.push_back(std::move(p));
  }
  return pages;
}

}  // namespace norv::pages::manifest
