// Computing the manifest: the run's scope and each web link rendered, followed and joined.
#include "pages/publish/compute.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/canvas/document/json.hpp"
#include "core/canvas/draw/svg.hpp"
#include "core/diagram/diagram.hpp"
#include "core/error.hpp"
#include "core/parse/board.hpp"
#include "core/platform/clock.hpp"
#include "core/platform/fs.hpp"
#include "core/reindex/reindex.hpp"
#include "core/render/render.hpp"
#include "core/render/sanitize.hpp"
#include "core/render/vault_host.hpp"
#include "core/render/writer.hpp"
#include "core/style/page_look.hpp"
#include "core/text/path_parts.hpp"
#include "core/text/trim.hpp"
#include "core/text/unicode.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/assemble.hpp"
#include "pages/publish/resolve.hpp"
#include "pages/publish/routes.hpp"
#include "pages/publish/select.hpp"
#include "pages/publish/templating.hpp"

namespace norv::pages::manifest {

using types::Kind;

namespace {

std::optional<std::string> no_path(std::string_view) { return std::nullopt; }

// The HTML writer needs a render host even when there is no vault behind it. Each callback here
// answers with nothing, so filtering raw HTML resolves no links and finds no cached diagrams.
struct NullHost {
  std::function<std::optional<std::string>(std::string_view)> none = no_path;
  std::function<std::string(std::string_view)> empty = [](std::string_view) { return std::string(); };
  std::function<std::optional<render::CachedDiagram>(std::string_view)> no_diagram = [](std::string_view) {
    return std::optional<render::CachedDiagram>();
  };
  // Members are initialised in the order they are declared, so the host has to stay below the
  // functions it is built from.
  render::RenderHost host{none, empty, empty, none, no_diagram};
  NullHost() { host.draw_board = canvas::svg::draw; }
};

bool is_board(std::string_view path) {
  // The suffix is seven characters long and its case is ignored, so `Plan.CANVAS` counts as a
  // board; the length test keeps the subtraction from wrapping round on shorter paths.
  return path.size() >= 7 && text::ascii_iequal(path.substr(path.size() - 7), ".canvas");
}

// Tells whether a referenced file may be published along with the part. A single-file part accepts
// what its file refers to wherever it lies, a vault scope accepts everything, and scopes other
// than vault and folder accept nothing.
bool in_reach(std::string_view path, const PartSource& source) {
  if (source.kind == PartSource::Kind::File) return true;
  if (source.scope.kind == PublishScope::Kind::Vault) return true;
  if (source.scope.kind != PublishScope::Kind::Folder) return false;
  const std::string& root = source.scope.root;
  // The slash after the root is tested too: with root `docs`, `docs/a.png` is in reach, while
  // `docs2/a.png` and `docs` itself are not.
  return root.empty() || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

}  // namespace

std::string filtered_html(std::string_view html) {
  NullHost null;
  render::HtmlWriter w(html, null.host);
  w.filter = true;
  render::sanitize::push_raw_html(w, html);
  render::sanitize::finish(w);
  return std::move(w.out);
}

// The draft's tags: the text items of a list, or the comma-separated pieces of a text.
static std::vector<std::string> tags_of(const FmMap& fm) {
  std::vector<std::string> out;
  auto it = fm.find("tags");
  if (it == fm.end()) return out;
  // Pieces are trimmed and blank ones dropped, so the text `a, , b` gives the tags `a` and `b`.
  auto add = [&](std::string_view t) {
    t = text::trim_unicode_ws(t);
    if (!t.empty()) out.emplace_back(t);
  };
  if (it->second.is_list()) {
    for (const auto& item : it->second.items())
      if (item.is_text()) add(item.str());
  } else if (it->second.is_text()) {
    std::string_view rest = it->second.str();
    while (true) {
      size_t comma = rest.find(',');
      // Without a further comma, `comma` is npos and substr takes the whole remainder, so the last
      // piece is added before the loop ends.
      add(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// The form without a theme, used for web links: pages keep their bodies as wrapped fragments and
// the site settings are left at their defaults.
Part compute_part(Vault& vault, const PartSource& source, const std::optional<LinkContext>& link, RouteTable& table) {
  return compute_part(vault, source, std::nullopt, service::config::SiteMeta{}, link, table);
}

namespace {

// One part's computation: its selection, the routes it claims, its pages and assets. Each phase
// is a member; the state they share is held here.
struct PartRun {
  PartRun(Vault& vault, const PartSource& source, const std::optional<theme::Theme>& theme,
          const service::config::SiteMeta& site, const std::optional<LinkContext>& link, RouteTable& table)
      : vault(vault), source(source), theme(theme), site(site), link(link), table(table) {}

  // These are references to the caller's objects, so a PartRun must not outlive the call that made
  // it; compute_part runs it as a temporary.
  Vault& vault;
  const PartSource& source;
  const std::optional<theme::Theme>& theme;
  const service::config::SiteMeta& site;
  const std::optional<LinkContext>& link;
  RouteTable& table;
  const bool web = link.has_value();

  Selection sel;
  TargetResolver resolve_target{vault};
  Part part;
  // Route and readers of each page, keyed by vault path. It is filled by place() before anything
  // is rendered, so a page can link to one that is rendered after it.
  RouteInfo info;
  // Referenced files the rules keep out are unresolved for the renderer; each is listed once.
  std::map<std::string, std::optional<std::string>> problems;
  // Paths already reported as kept out, so that a file referenced from ten pages gets one entry in
  // the excluded list.
  std::vector<std::string> refused;
  std::vector<Draft> drafts;
  // Pairs of routes, from the linking page to the linked one, collected while pages are rendered
  // and handed to the theme. Repeated links are repeated here.
  std::vector<std::pair<std::string, std::string>> page_links;
  // Keyed by vault path, or by `<theme:...>` for a theme's files, so a file reached by several
  // links is stored once. Routes are claimed in key order at the end of run().
  std::map<std::string, Page> assets;

  // What one note or board rendered to.
  struct Rendered {
    std::string html, title;
    std::vector<types::LinkRef> refs;
  };

  // The order of the phases matters. Selection and exclusions settle which files remain, then
  // every page gets its route, then rendering can resolve links against those routes. Assets are
  // claimed last because rendering, the selected files and the theme all add to them.
  Part run() {
    sel = select_part(vault.index(), source);
    exclude_links_out(vault, sel);
    leave_out_unplaced();
    for (const auto& f : sel.notes) place(f, &f.fm);
    for (const auto& f : sel.boards) place(f, &f.fm);
    for (const auto& f : sel.html) place(f, nullptr);
    for (const auto& f : sel.notes) render_one(f);
    for (const auto& f : sel.boards) render_one(f);
    add_files();
    add_html_pages();
    if (theme) add_theme_pages();
    for (auto& [key, asset] : assets) {
      table.claim(asset.meta.path, asset.source);
      part.assets.push_back(std::move(asset));
    }
    // These follow the refusals that follow_links() has already put into the part, so a file
    // refused during rendering is listed before those left out at selection.
    for (auto& e : sel.excluded) part.excluded.push_back(std::move(e));
    return std::move(part);
  }

  // Where a link leads is the index's answer, as `links`, backlinks and `render` give it. A file
  // the index does not hold is still looked for beside the page, so that a dotfile, a folder
  // publishing never enters or a link leading out is reported as kept out.
  std::optional<std::string> link_target(std::string_view src, const std::string& base, types::LinkKind kind,
                                         std::string_view target) {
    return render::index_answer(vault, src, kind, target,
                                [&](std::string_view t) { return resolve_target(base, t); });
  }

  const std::optional<std::string>& problem_of(const std::string& path) {
    // The answer is kept, including the empty one that means no problem, so each path is examined
    // once. Map entries do not move on insertion, so the returned reference stays valid while
    // others are added.
    auto it = problems.find(path);
    if (it == problems.end()) it = problems.emplace(path, referenced_file_problem(vault, path)).first;
    return it->second;
  }

  // A note or board whose slug climbs or leaves a gap has no place on the site: it is left out
  // and named with what is wrong, and the rest of the part is published.
  void leave_out_unplaced() {
    bool unplaced = false;
    for (auto* list : {&sel.notes, &sel.boards}) {
      // Entries removed from one list are recorded in another, so nothing is added to the list
      // being walked. HTML files are not checked here: they are placed without frontmatter and so
      // have no slug to go wrong.
      std::erase_if(*list, [&](const SelectedFile& f) {
        std::string route = route_of(link, f.rel, &f.fm);
        if (!has_unsafe_segment(route)) return false;
        sel.excluded.push_back(
            {f.path, fmt::format("its `slug:` makes the route /{}, and a route cannot hold an empty, `.` or `..` "
                                 "segment; give it a slug of plain names, such as `about` or `guide/about`",
                                 route)});
        unplaced = true;
        return true;
      });
    }
    if (unplaced) {
      // The new entries were appended at the end, so the list is put back in path order; stability
      // keeps several entries for one path in the order they were added.
      std::stable_sort(sel.excluded.begin(), sel.excluded.end(),
                       [](const Excluded& a, const Excluded& b) { return a.path < b.path; });
    }
  }

  void place(const SelectedFile& f, const FmMap* fm) {
    std::string route = route_of(link, f.rel, fm);
    // The reserved-route check comes before the claim, so a route it rejects with an exception
    // never enters the table.
    check_reserved_route(f.path, route);
    table.claim(route, f.path);
    Readers r = visibility_of(fm, link);
    info[f.path] = {route, std::move(r.groups), r.visibility};
  }

  void add_asset(const std::string& path, std::string route) {
    // The first call for a path decides its route; a later call for the same path changes nothing.
    if (assets.count(path)) return;
    Page p;
    if (types::kind_from_path(path) == Kind::Html) {
      std::string body = filtered_html(vault.read(path));
      p.source = path;
      p.meta.path = std::move(route);
      // For filtered files, hash and size describe the filtered bytes kept in the body, not the
      // file on disk, because the filtered bytes are what the page carries.
      p.meta.hash = hash_of(body);
      p.meta.size = body.size();
      p.body = std::move(body);
    } else if (text::ascii_lower(path).ends_with(".svg")) {
      // Served as a picture type on the site's own origin, an SVG opened on its own runs what it
      // holds: it goes through the filter drawings pass.
      std::string body = render::sanitize::filter_svg_file(vault.read(path));
      p.source = path;
      p.meta.path = std::move(route);
      p.meta.hash = hash_of(body);
      p.meta.size = body.size();
      p.body = std::move(body);
    } else {
      p = stored_file_page(vault, path, std::move(route));
    }
    assets.emplace(path, std::move(p));
  }

  // The route of a cover picture in the scope, or none.
  std::optional<std::string> cover_of(const FmMap& fm, const std::string& base) {
    auto text = fm_text(fm, "cover");
    if (!text || source.kind != PartSource::Kind::Scope) return std::nullopt;
    auto p = resolve_page_target(vault, base, *text);
    if (!p) return std::nullopt;
    std::string_view rel = *p;
    if (source.scope.kind == PublishScope::Kind::Links) return std::nullopt;
    if (source.scope.kind == PublishScope::Kind::Folder && !source.scope.root.empty()) {
      const std::string& root = source.scope.root;
      // In a folder scope the route is relative to that folder: with root `docs`, a cover at
      // `docs/img/c.png` becomes `img/c.png`, and a picture outside `docs` gives no cover.
      if (!(rel.size() > root.size() && rel.starts_with(root) && rel[root.size()] == '/')) return std::nullopt;
      rel.remove_prefix(root.size() + 1);
    }
    return route_text(rel);
  }

  void render_one(const SelectedFile& f) {
    std::string text = vault.read_to_string(f.path);
    bool board = is_board(f.path);
    // A board's links are resolved with an empty base, a note's with the folder it lies in.
    std::string base = board ? std::string() : text::folder_of(f.path);
    // The lookup throws if place() has not run for this file. The reference stays good because
    // rendering adds nothing to `info`.
    const PageRoute& own = info.at(f.path);
    Rendered r = render_file(f, text, board, base, own);
    keep_page(f, r, base, own);
    follow_links(f, r.refs, base, own);
  }

  Rendered render_file(const SelectedFile& f, const std::string& text, bool board, const std::string& base,
                       const PageRoute& own) {
    // Decides whether a link in the rendered page is live. It must resolve, be accepted by the
    // part and, unless it is a page of the part, have no problem of its own; otherwise the
    // renderer sees it as unresolved.
    std::function<std::optional<std::string>(std::string_view, types::LinkKind)> resolve_link =
        [&](std::string_view target, types::LinkKind kind) -> std::optional<std::string> {
      auto p = link_target(f.path, base, kind, target);
      if (!p || !part_accepts(*p, info, source, web)) return std::nullopt;
      if (!info.count(*p) && problem_of(*p)) return std::nullopt;
      return p;
    };
    // The host's plain resolver receives no link kind, so it asks as a wiki link; callers that
    // know the kind go through `resolve_link`.
    std::function<std::optional<std::string>(std::string_view)> resolve = [&](std::string_view target) {
      return resolve_link(target, types::LinkKind::Wiki);
    };
    std::function<std::string(std::string_view)> href = [&](std::string_view path) {
      auto it = info.find(std::string(path));
      // A page of the part is linked by the route it was given, which may come from a slug; any
      // other path gets the route it would have as an asset.
      if (it != info.end()) return route_href(own.route, it->second.route);
      return route_href(own.route, asset_route(source, link, path));
    };
    std::function<std::string(std::string_view)> asset_url = [&](std::string_view path) {
      return route_href(own.route, asset_route(source, link, path));
    };
    render::VaultCallbacks vc(vault);
    render::RenderHost host{resolve, href, asset_url, vc.read, vc.diagram};
    host.filter_html = true;
    // The host keeps the addresses of `vc` and `resolve_link`, so both must live until rendering
    // is done; they are locals of this same call.
    host.chart_data = &vc.chart_data;
    host.draw_board = canvas::svg::draw;
    host.resolve_link = &resolve_link;

    Rendered out;
    if (board) {
      canvas::CJson cj;
      try {
        cj = canvas::json::parse(text);
      } catch (const norv::Error& e) {
        // The parser's error does not carry the board's path, so it is rethrown with it.
        throw norv::Error::invalid(f.path, fmt::format("not a readable canvas: {}", e.what()));
      }
      out.html = canvas::svg::to_html(cj, f.path, host, std::nullopt, false);
      if (auto t = fm_text(f.fm, "title")) {
        out.title = *t;
      } else {
        // Without a title in the frontmatter the file name serves, less its last extension:
        // `plans/v1.2.canvas` gives `v1.2`.
        std::string name = f.path.substr(f.path.rfind('/') == std::string::npos ? 0 : f.path.rfind('/') + 1);
        size_t dot = name.rfind('.');
        out.title = dot == std::string::npos ? name : name.substr(0, dot);
      }
      // Drawing yields only HTML, so the text is parsed a second time to collect the links that
      // follow_links() needs.
      out.refs = parse::board::parse_canvas(text).links;
    } else {
      render::Rendered r = render::to_html(text, host);
      out.html = std::move(r.html);
      // A note without a title keeps an empty one here; a generated folder index then labels it
      // with the last segment of its route.
      out.title = r.title.value_or("");
      out.refs = std::move(r.links);
    }
    return out;
  }

  // The rendered page joins the part, or, under a theme, waits as a draft for its template.
  void keep_page(const SelectedFile& f, Rendered& r, const std::string& base, const PageRoute& own) {
    std::optional<style::PageLook> look;
    try {
      // The look is optional: if it cannot be read, the page is wrapped without one and the run
      // goes on.
      look = style::page_look(vault, f.path);
    } catch (const std::exception&) {
    }
    std::string body = render::wrap_fragment(r.html, look);
    Page page;
    page.source = f.path;
    page.meta.path = own.route;
    page.meta.title = r.title;
    page.meta.description = fm_text(f.fm, "description").value_or("");
    page.meta.groups = own.groups;
    page.meta.visibility = own.visibility;
    page.meta.updated_at = updated_at_of(f.fm);
    // Both cover the wrapped fragment. Under a theme they travel into the draft and so describe
    // the body as it was before its template.
    page.meta.hash = hash_of(body);
    page.meta.size = body.size();
    if (theme) {
      Draft d;
      d.source = f.path;
      d.meta = std::move(page.meta);
      d.html = std::move(body);
      d.tags = tags_of(f.fm);
      d.date = fm_text(f.fm, "date");
      // The date falls back to the update time, read from the draft because `page.meta` has just
      // been moved into it.
      if (!d.date) d.date = d.meta.updated_at;
      d.cover = cover_of(f.fm, base);
      drafts.push_back(std::move(d));
    } else {
      page.body = std::move(body);
      part.pages.push_back(std::move(page));
    }
  }

  // Each link of the page: a page of the part is joined (and a public page's link to a group
  // page disclosed); a referenced file in reach is published as an asset or named as kept out.
  void follow_links(const SelectedFile& f, const std::vector<types::LinkRef>& refs, const std::string& base,
                    const PageRoute& own) {
    for (const auto& ref : refs) {
      // The same lookup the renderer used, so a link shown as live and the file published for it
      // agree on the target.
      auto p = link_target(f.path, base, ref.kind, ref.dst_path);
      if (!p) continue;
      if (auto it = info.find(*p); it != info.end()) {
        page_links.emplace_back(own.route, it->second.route);
        // Only the step from a public page to a group page is recorded, since it shows the group
        // page's route to readers outside the group.
        if (own.visibility == service::Visibility::Public && it->second.visibility == service::Visibility::Group) {
          Disclosure d{f.path, own.route, *p, it->second.route, it->second.groups, ref.kind == types::LinkKind::Embed};
          // Two equal links from one page to the same target are listed once, but a link and an
          // embed differ in kind and are both kept.
          if (std::find(part.disclosures.begin(), part.disclosures.end(), d) == part.disclosures.end())
            part.disclosures.push_back(std::move(d));
        }
        continue;
      }
      Kind k = types::kind_from_path(*p);
      // HTML files outside the part's pages are published as assets for the run's own scope but
      // not for a web link. Links to other notes and boards outside the part add nothing.
      if (!(k == Kind::Asset || (k == Kind::Html && !web))) continue;
      if (!in_reach(*p, source) || assets.count(*p)) continue;
      if (const auto& why = problem_of(*p)) {
        if (std::find(refused.begin(), refused.end(), *p) == refused.end()) {
          refused.push_back(*p);
          part.excluded.push_back({*p, *why});
        }
        continue;
      }
      add_asset(*p, asset_route(source, link, *p));
    }
  }

  void add_files() {
    for (const auto& f : sel.files) {
      std::string r = route_text(f.rel);
      // Under a link with prefix `_s/abc`, a file whose route text is `img/a.png` goes to
      // `_s/abc/img/a.png`; an empty route text gives the prefix itself, without a trailing slash.
      if (link) r = r.empty() ? link->prefix : link->prefix + "/" + r;
      add_asset(f.path, std::move(r));
    }
  }

  void add_html_pages() {
    // HTML pages join the part directly, even under a theme, and set no title; their routes and
    // readers were fixed by place().
    for (const auto& f : sel.html) {
      std::string body = filtered_html(vault.read(f.path));
      const PageRoute& pr = info.at(f.path);
      Page p;
      p.source = f.path;
      p.meta.path = pr.route;
      p.meta.groups = pr.groups;
      p.meta.visibility = pr.visibility;
      p.meta.hash = hash_of(body);
      p.meta.size = body.size();
      p.body = std::move(body);
      part.pages.push_back(std::move(p));
    }
  }

  // The drafts through their templates, then the theme's shared files and its own.
  void add_theme_pages() {
    // Templating needs the complete set of drafts and links, so it waits until every note and
    // board has been rendered.
    for (auto& p : apply_theme(*theme, site, drafts, page_links, table)) part.pages.push_back(std::move(p));
    std::vector<std::string_view> bodies;
    // The views point into the pages' own bodies, so `part.pages` must not grow between this loop
    // and the scan for component tags. HTML pages are scanned as well, since they were added
    // earlier.
    for (const auto& p : part.pages)
      if (p.body) bodies.push_back(*p.body);
    auto files = theme::Theme::shared_assets(uses_component_tags(bodies));
    // The theme's files go after the shared ones because the loop below assigns by path and the
    // later file wins.
    files.insert(files.end(), theme->assets.begin(), theme->assets.end());
    // A template file at the path of a shared file replaces it.
    for (auto& file : files) {
      Page p;
      p.source = fmt::format("<template {}>", theme->name);
      p.meta.path = file.path;
      p.meta.hash = hash_of(file.bytes);
      p.meta.size = file.bytes.size();
      // `files` holds copies, so moving the bytes out leaves the theme itself untouched.
      p.body = std::move(file.bytes);
      assets[fmt::format("<theme:{}>", p.meta.path)] = std::move(p);
    }
  }
};

}  // namespace

Part compute_part(Vault& vault, const PartSource& source, const std::optional<theme::Theme>& theme,
                  const service::config::SiteMeta& site, const std::optional<LinkContext>& link, RouteTable& table) {
  return PartRun(vault, source, theme, site, link, table).run();
}

Manifest compute_with_links(Vault& vault, const PublishScope& scope, const std::vector<links::WebLink>& web_links) {
  return compute_with_links(vault, scope, std::nullopt, service::config::SiteMeta{}, web_links);
}

Manifest compute_with_links(Vault& vault, const PublishScope& scope, const std::optional<theme::Theme>& theme,
                            const service::config::SiteMeta& site, const std::vector<links::WebLink>& web_links) {
  // The index is brought up to date first, because selecting files and resolving links both read
  // it.
  reindex::whole_vault(vault, false);
  // One table serves the scope and all the web links, so a route claimed by one part is known to
  // those that follow.
  RouteTable table;
  std::vector<Part> parts;
  // The scope comes first, so its pages precede those of web links wherever finish() finds equal
  // routes.
  parts.push_back(compute_part(vault, PartSource::of_scope(scope), theme, site, std::nullopt, table));
  // The clock is read once, so every link's expiry is judged against the same moment.
  auto now = platform::clock::now();
  for (const auto& wl : web_links) {
    if (wl.expired_at(now)) {
      // An expired link is not rendered and claims no routes; its part holds just the exclusion
      // that reports it.
      Part p;
      p.excluded.push_back(expired_link_exclusion(wl.path, wl.id));
      parts.push_back(std::move(p));
      continue;
    }
    // An empty path means the whole vault and needs no look at the disk. A path whose status
    // cannot be read is treated as a file.
    bool folder = wl.path.empty();
    if (!folder) {
      struct stat st {};
      folder = platform::fs::status(vault.abs_path(wl.path), st) == 0 && S_ISDIR(st.st_mode);
    }
    // A link with id `abc` gets the prefix `_s/abc` and, unless it is public, the group
    // `link-abc`; the last field is true when the link is to a single file.
    LinkContext ctx{fmt::format("{}/{}", "_s", wl.id), std::nullopt, !folder};
    if (!wl.is_public) ctx.group = fmt::format("link-{}", wl.id);
    PartSource src = folder ? PartSource::of_scope(PublishScope::folder(wl.path)) : PartSource::of_file(wl.path);
    Part p = compute_part(vault, src, ctx, table);
    if (folder) {
      // A page already at the prefix serves as the folder's front page. Otherwise an index is
      // built from the pages gathered so far, before it joins them, so it does not list itself.
      bool has_index = std::any_of(p.pages.begin(), p.pages.end(), [&](const Page& pg) { return pg.meta.path == ctx.prefix; });
      if (!has_index) {
        Page index = folder_index_page(wl.path, ctx, p.pages);
        // run() claimed the part's other routes, but this page is made afterwards and has to be
        // claimed here.
        table.claim(index.meta.path, index.source);
        p.pages.push_back(std::move(index));
      }
    }
    parts.push_back(std::move(p));
  }
  return finish(std::move(parts));
}

}  // namespace norv::pages::manifest
