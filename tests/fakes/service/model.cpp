// The fake service's in-memory model and its answers to each endpoint.
#include "tests/fakes/service/model.hpp"

#include <algorithm>
#include <cstdio>

#include "core/text/hex.hpp"
#include "core/write/hash.hpp"
#include "pages/publish/routes.hpp"

namespace norv::fakes::service {

using J = nlohmann::ordered_json;

namespace {

// Starts at 1 to skip the leading slash: "/v1/sites/x" gives v1, sites, x. A trailing slash yields
// an empty last segment, so "/ws/" gives ws and "", while an empty path gives no segments at all.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t p = 1;
  while (p <= path.size()) {
    size_t s = path.find('/', p);
    out.push_back(path.substr(p, s == std::string::npos ? std::string::npos : s - p));
    if (s == std::string::npos) break;
    p = s + 1;
  }
  return out;
}

// Changes ASCII letters only, whatever the locale. Ids and hashes pass through here before they
// are stored or looked up, so requests may spell them in either case.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// A path segment as a web server reads it: every %XY becomes its byte ("+" stays "+"); none
// when an escape is not two hexadecimal digits.
std::optional<std::string> decode_segment(const std::string& s) {
  auto hex = norv::text::hex_digit;
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two more characters must follow the percent sign. "%41" passes and becomes 4 * 16 + 1 = 65,
    // the letter A, while "%4" at the end of a segment is refused.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Gives none for text that isn't JSON, an empty body included. Valid JSON of another kind, such as
// a number or an array, does come through, so callers still have to check the shape.
std::optional<J> body_json(const Request& r) {
  try {
    return J::parse(r.body);
  } catch (...) {
    return std::nullopt;
  }
}

// The publishing steps name their code under "reject"; refusal() below uses "error" for accounts
// and domains. Clients can tell the two apart only by that key, so keep each endpoint with its own
// helper.
Reply reject(int status, const char* code, const std::string& detail = "") {
  J j = {{"reject", code}};
  if (!detail.empty()) j["detail"] = detail;
  return Reply::json(status, j);
}

Reply refusal(int status, const char* code, const std::string& detail = "") {
  J j = {{"error", code}};
  if (!detail.empty()) j["detail"] = detail;
  return Reply::json(status, j);
}

std::string bearer(const Request& r) {
  // The scheme must be spelled exactly "Bearer " with one space, seven characters in all. A
  // missing or different header gives an empty token.
  if (!r.authorization || r.authorization->rfind("Bearer ", 0) != 0) return {};
  return r.authorization->substr(7);
}

}  // namespace

Reply Reply::json(int status, const J& j) {
  return Reply{status, {{"Content-Type", "application/json"}}, j.dump()};
}

std::string Model::new_uuid() {
  char buf[40];
  // The counter is printed in hexadecimal in the last group, so 26 ends in 00000000001a. It is
  // shared with the session and device tokens, which makes ids unique within a run and repeatable
  // for the same order of calls. The 36 characters and the terminator fit in the buffer.
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012llx", static_cast<unsigned long long>(next_id++));
  return buf;
}

// Scenario keys, each optional and added to the state: "sites" [{id, workspace, token, groups,
// views, domains}], "accounts" [{email, password, two_step, totp, id, token}], "spaces" (the
// listing array as sent), "need_order" (request, reversed, duplicates), "quota_bytes",
// "salt_mode" (echo, upper, different), "list_key" (items, vaults, sites), "spaces_fail",
// "shared_spaces" [{id, name, owner, epoch, members: [{email, role, wrapped}]}] (the owner, by
// e-mail, is a member with the role "owner" unless listed).
void Model::seed(const nlohmann::json& s) {
  // Keys read with at() are required and throw when absent; what was added before the throw stays
  // in the model.
  for (const auto& site : s.value("sites", nlohmann::json::array())) {
    Site x;
    x.id = lower(site.at("id").get<std::string>());
    x.workspace = site.at("workspace").get<std::string>();
    x.token = site.value("token", "t");
    for (const auto& g : site.value("groups", nlohmann::json::array())) x.groups.insert(g.get<std::string>());
    // Going through text turns the sorted JSON type of the scenario into the ordered one the model
    // keeps.
    if (site.contains("views")) x.views = J::parse(site["views"].dump());
    for (const auto& d : site.value("domains", nlohmann::json::array())) x.domains.push_back(J::parse(d.dump()));
    // Reserves the name, so a later check or site creation reports it as taken.
    taken_slugs.insert(x.workspace);
    // Seeding an id again replaces the whole site, its versions included. A seeded site has no
    // owner and is therefore reached by its publish token only.
    sites[x.id] = std::move(x);
  }
  for (const auto& a : s.value("accounts", nlohmann::json::array())) {
    Account x;
    x.email = a.at("email").get<std::string>();
    x.password = a.value("password", "");
    x.two_step = a.value("two_step", false);
    x.totp = a.value("totp", "");
    x.id = a.contains("id") ? a["id"].get<std::string>() : new_uuid();
    // Tokens map to an e-mail address and not to an account object, so they keep working when the
    // account is replaced by a later seed.
    if (a.contains("token")) sessions[a["token"].get<std::string>()] = x.email;
    accounts[x.email] = std::move(x);
  }
  if (s.contains("spaces")) spaces = J::parse(s["spaces"].dump());
  for (const auto& sp : s.value("shared_spaces", nlohmann::json::array())) {
    SharedSpace x;
    // Kept in lower case because sync_access() lowers the id it is asked about and compares it
    // with this one directly.
    x.id = sp.contains("id") ? lower(sp["id"].get<std::string>()) : new_uuid();
    x.name = sp.at("name").get<std::string>();
    x.owner = sp.at("owner").get<std::string>();
    x.epoch = sp.value("epoch", 1u);
    bool owner_listed = false;
    for (const auto& m : sp.value("members", nlohmann::json::array())) {
      Member y{m.at("email").get<std::string>(), m.value("role", "editor"), std::nullopt};
      if (m.contains("wrapped") && !m["wrapped"].is_null()) y.wrapped = m["wrapped"].get<std::string>();
      owner_listed = owner_listed || y.email == x.owner;
      x.members.push_back(std::move(y));
    }
    // An owner the scenario didn't list goes in first and without a wrapped key, so its own
    // listing shows no keys.
    if (!owner_listed) x.members.insert(x.members.begin(), Member{x.owner, "owner", std::nullopt});
    // A space with the same id is removed first, so seeding it again replaces it instead of
    // listing it twice.
    std::erase_if(shared_spaces, [&](const SharedSpace& o) { return o.id == x.id; });
    shared_spaces.push_back(std::move(x));
  }
  // The current value is the default here and below, so a seed that leaves a setting out doesn't
  // reset it.
  need_order = s.value("need_order", need_order);
  quota_bytes = s.value("quota_bytes", quota_bytes);
  salt_mode = s.value("salt_mode", salt_mode);
  list_key = s.value("list_key", list_key);
  spaces_fail = s.value("spaces_fail", spaces_fail);
}

Model::Account* Model::bearer_account(const Request& r) {
  // The cast only undoes the const of the shared lookup; this method isn't const, so the account
  // may be changed through the result.
  return const_cast<Account*>(token_account(bearer(r)));
}

const Model::Account* Model::token_account(const std::string& token) const {
  const std::string* email = nullptr;
  // Sessions are searched before device tokens, and either kind leads to an e-mail and from there
  // to the account. The result is null for an unknown token and for an e-mail that has no account.
  if (auto it = sessions.find(token); it != sessions.end()) email = &it->second;
  else if (auto d = device_tokens.find(token); d != device_tokens.end()) email = &d->second;
  if (!email) return nullptr;
  auto a = accounts.find(*email);
  return a == accounts.end() ? nullptr : &a->second;
}

// Has three answers: true when the token's account may use the vault or space, false when the id
// is known but the token doesn't fit, and none when no account or space holds the id. A valid
// token of one account gets false for another account's vault.
std::optional<bool> Model::sync_access(const std::string& vault_id, const std::string& token) const {
  std::string id = lower(vault_id);
  const Account* a = token_account(token);
  // Both pointers refer into the same accounts map, so comparing addresses is enough, and a token
  // without an account gives null and hence false.
  for (const auto& [email, acct] : accounts)
    for (const auto& v : acct.vaults)
      if (lower(v["id"].get<std::string>()) == id) return a == &acct;
  for (const auto& sp : shared_spaces)
    if (sp.id == id) {
      if (!a) return false;
      return std::any_of(sp.members.begin(), sp.members.end(), [&](const Member& m) { return m.email == a->email; });
    }
  return std::nullopt;
}

// Builds the space as account a sees it: the role and wrapped key at the top level are a's own,
// while other members' keys appear only as has_key. The caller passes only accounts that are
// members, so the role gets filled in.
J Model::space_listing(const SharedSpace& sp, const Account& a) const {
  auto account_of = [&](const std::string& email) -> const Account* {
    auto it = accounts.find(email);
    return it == accounts.end() ? nullptr : &it->second;
  };
  const Account* owner = account_of(sp.owner);
  J members = J::array();
  std::optional<std::string> mine;
  std::string role;
  for (const auto& m : sp.members) {
    // Only members who have an account are listed: the listing names each by account id.
    if (const Account* ma = account_of(m.email))
      members.push_back(J{{"account_id", ma->id}, {"email", m.email}, {"role", m.role}, {"has_key", m.wrapped.has_value()}});
    if (m.email == a.email) {
      mine = m.wrapped;
      role = m.role;
    }
  }
  J keys = J::array();
  // Holds at most one key, for the current epoch, and stays empty while the member has no wrapped
  // key.
  if (mine) keys.push_back(J{{"epoch", sp.epoch}, {"wrapped", *mine}});
  return J{{"id", sp.id},
           {"name", sp.name},
           {"role", role},
           {"owner", J{{"account_id", owner ? owner->id : "00000000-0000-4000-8000-000000000000"}, {"email", sp.owner}}},
           {"epoch", sp.epoch},
           {"wrapped", mine ? J(*mine) : J(nullptr)},
           {"keys", keys},
           {"members", members}};
}

Reply Model::handle(const Request& r) {
  auto seg = split(r.path);
  if (seg.size() >= 2 && seg[0] == "v1") {
    // Needs a third segment, so creating a site at "/v1/sites" falls through to accounts_api().
    // Paths outside "/v1/" are taken as published sites, with the workspace as their first
    // segment.
    if (seg[1] == "sites" && seg.size() >= 3) return sites_api(r, seg);
    if (seg[1] == "pages" && seg.size() == 3 && r.method == "PUT") return pages_put(r, seg[2]);
    return accounts_api(r, seg);
  }
  return serve_site(r, seg);
}

Reply Model::sites_api(const Request& r, const std::vector<std::string>& seg) {
  auto it = sites.find(lower(seg[2]));
  bool domains = seg.size() >= 4 && seg[3] == "domains";
  // An unknown site is answered before the token is looked at. Domain endpoints carry a JSON error
  // here, the others an empty body.
  if (it == sites.end()) return domains ? refusal(404, "not_found") : Reply::empty(404);
  Site& site = it->second;
  const Account* by = token_account(bearer(r));
  // The empty check matters for seeded sites, which have no owner; they accept nothing but their
  // publish token.
  bool owner = by && !site.owner.empty() && by->email == site.owner;
  if (bearer(r) != site.token && !owner) return domains ? refusal(401, "unauthorized") : Reply::empty(401);
  auto status = [&] {
    J j = {{"site_id", site.id}, {"workspace", site.workspace}, {"live_version", nullptr},
           {"acl_version", site.acl_version}, {"page_count", 0}, {"public_count", 0}, {"gated_count", 0}};
    if (site.live) {
      j["live_version"] = *site.live;
      j["page_count"] = site.versions[*site.live].pages;
      j["public_count"] = site.versions[*site.live].pages;
    }
    return j;
  };
  if (seg.size() == 3 && r.method == "GET") return Reply::json(200, status());
  std::string tail = seg.size() >= 4 ? seg[3] : "";
  if (tail == "publish" && seg.size() == 5 && seg[4] == "plan" && r.method == "POST") {
    auto j = body_json(r);
    if (!j || !j->is_object() || !j->contains("pages") || !(*j)["pages"].is_array()) return Reply::json(400, J{{"detail", "bad plan"}});
    Version v;
    std::vector<std::string> need;
    uint64_t need_bytes = 0, total = 0;
    // Both sets span pages and assets. Two new pages of 10 bytes with the same hash count 20
    // towards the total, but the hash is asked for once and need_bytes is 10.
    std::set<std::string> paths, needed;
    for (const char* list : {"pages", "assets"}) {
      if (!j->contains(list)) continue;
      for (const auto& e : (*j)[list]) {
        std::string path = e.at("path").get<std::string>(), hash = lower(e.at("hash").get<std::string>());
        uint64_t size = e.at("size").get<uint64_t>();
        if (!paths.insert(path).second) return reject(409, "path_collision", path + " appears twice");
        // Matches the name itself and whatever lies below it, but not a longer name such as
        // "_norvx". serve_site() answers some of these routes itself.
        if (path == "_norv" || path.rfind("_norv/", 0) == 0) return reject(422, "reserved_path", path);
        for (const auto& g : e.value("groups", J::array()))
          if (!site.groups.count(g.get<std::string>())) return reject(422, "unknown_group", g.get<std::string>());
        // A page of exactly 4194304 bytes still passes, and assets have no such limit. The answer
        // is plain text, unlike the JSON refusals around it.
        if (std::string(list) == "pages" && size > 4 * 1024 * 1024) return Reply{413, {{"Content-Type", "text/plain"}}, "too large"};
        total += size;
        v.entries.emplace_back(path, hash);
        v.sizes.push_back(size);
        if (std::string(list) == "pages") ++v.pages;
        if (!blobs.count(hash) && needed.insert(hash).second) {
          need.push_back(hash);
          need_bytes += size;
        }
      }
    }
    // A quota of 0 means no limit. The whole plan is measured, including blobs already stored, and
    // a total equal to the quota passes.
    if (quota_bytes && total > quota_bytes) return reject(409, "quota");
    if (need_order == "reversed") std::reverse(need.begin(), need.end());
    // Repeats the first hash without raising need_bytes, so a client meets a list whose length and
    // size don't agree.
    if (need_order == "duplicates" && !need.empty()) need.push_back(need.front());
    int64_t version;
    // Takes the version by value, so sorting leaves the stored entries in the order their parallel
    // sizes follow. A plan with the live version's paths and hashes gets that same number back,
    // whatever its order.
    auto sorted = [](Version x) { std::sort(x.entries.begin(), x.entries.end()); return x.entries; };
    if (site.live && sorted(site.versions[*site.live]) == sorted(v)) {
      version = *site.live;
    } else {
      // One above the highest number planned so far, committed or not: with versions 1 and 2
      // stored the next is 3, even if 1 is live. Planning alone doesn't change what visitors see.
      version = site.versions.empty() ? 1 : site.versions.rbegin()->first + 1;
      site.versions[version] = v;
    }
    return Reply::json(200, J{{"version", version}, {"need", need}, {"need_bytes", need_bytes}});
  }
  if ((tail == "publish" && seg.size() == 5 && seg[4] == "commit") || (tail == "rollback" && seg.size() == 4)) {
    auto j = body_json(r);
    if (!j || !j->contains("version")) return Reply::json(400, J{{"detail", "no version"}});
    int64_t n = (*j)["version"].get<int64_t>();
    auto ver = site.versions.find(n);
    if (tail == "rollback") {
      // Only a version that was live through a commit can come back; one that was merely planned
      // is refused.
      if (!site.committed.count(n)) return reject(409, "bad_version");
      site.live = n;
      return Reply::json(200, J{{"site_id", site.id}, {"live_version", n}});
    }
    if (ver == site.versions.end()) return reject(409, "bad_version");
    // Checked at commit because the uploads happen between plan and commit. The first path whose
    // blob is absent is named, and the live version stays as it was.
    for (const auto& [path, hash] : ver->second.entries)
      if (!blobs.count(hash)) return reject(409, "missing_blob", path);
    site.live = n;
    site.committed.insert(n);
    return Reply::json(200, J{{"version", n}, {"page_count", ver->second.pages}, {"workspace", site.workspace},
                              {"acl_version", site.acl_version}});
  }
  if (tail == "views" && seg.size() == 4 && r.method == "GET") {
    // Seeded views go out unchanged whatever period was asked for; without them the requested days
    // are echoed with zero totals.
    if (!site.views.is_null()) return Reply::json(200, site.views);
    int64_t days = r.query.count("days") ? std::stoll(r.query.at("days")) : 0;
    return Reply::json(200, J{{"total", 0}, {"days", days}, {"paths", J::array()}});
  }
  if (domains) {
    // The pointer leads into site.domains and is valid only until an entry is added or removed.
    auto find = [&](const std::string& h) -> J* {
      for (auto& d : site.domains)
        if (d["hostname"] == h) return &d;
      return nullptr;
    };
    if (seg.size() == 4 && r.method == "GET") return Reply::json(200, J{{"domains", site.domains}});
    if (seg.size() == 4 && r.method == "POST") {
      auto j = body_json(r);
      if (!j || !j->contains("hostname")) return refusal(400, "invalid", "hostname is required");
      std::string h = (*j)["hostname"].get<std::string>();
      if (find(h)) return refusal(409, "exists");
      site.domains.push_back(J{{"hostname", h}, {"status", "pending"}, {"verified", false}, {"cname_target", "sites.fake.test"}});
      return Reply::json(201, site.domains.back());
    }
    std::string h = seg.size() >= 5 ? seg[4] : "";
    // Decodes in place: "a%2Eb" becomes "a.b". Each escape shrinks to one character and the loop
    // moves past it, so a decoded percent sign isn't decoded again.
    for (size_t i = 0; i + 2 < h.size(); ++i)
      if (h[i] == '%') h.replace(i, 3, 1, char(std::stoi(h.substr(i + 1, 2), nullptr, 16)));
    J* d = find(h);
    if (!d) return refusal(404, "not_found");
    if (seg.size() == 5 && r.method == "DELETE") {
      site.domains.erase(std::remove_if(site.domains.begin(), site.domains.end(), [&](const J& x) { return x["hostname"] == h; }),
                         site.domains.end());
      return Reply::empty(204);
    }
    if (seg.size() == 6 && seg[5] == "recheck" && r.method == "POST") {
      (*d)["status"] = "pending_validation";
      (*d)["dcv"] = J{{"name", "_acme-challenge." + h}, {"value", "token-" + h}, {"type", "TXT"}};
      (*d)["last_checked_at"] = "2026-01-01T00:00:00Z";
      // The fields were set on the stored entry, so later listings show them too.
      return Reply::json(200, *d);
    }
  }
  return Reply::empty(404);
}

Reply Model::pages_put(const Request& r, const std::string& hex) {
  // The type must match exactly; a missing header or one with parameters is refused as well.
  if (r.content_type != "application/octet-stream") return Reply::json(415, J{{"detail", "octet-stream only"}});
  // A blob is stored under its BLAKE3 only.
  if (write::hash_bytes(r.body) != lower(hex)) return Reply::json(400, J{{"detail", "hash mismatch"}});
  // Lower case is also what the plan uses for its hashes, so the plan and commit checks find the
  // blob.
  blobs[lower(hex)] = r.body;
  return Reply::empty(204);
}

Reply Model::accounts_api(const Request& r, const std::vector<std::string>& seg) {
  // Drops "/v1/", so "/v1/auth/login" becomes "auth/login". handle() comes here only with at least
  // two segments, so those four characters are present.
  std::string path = r.path.substr(4);
  auto j = body_json(r);
  // An absent field, a body that isn't an object and an absent body all read as an empty string. A
  // field that is present but not a string throws.
  auto field = [&](const char* k) { return j && j->is_object() && j->contains(k) ? (*j)[k].get<std::string>() : std::string(); };
  // Each call issues a new token and leaves earlier ones valid.
  auto session = [&](Account& a) {
    std::string token = "session-" + std::to_string(next_id++);
    sessions[token] = a.email;
    return Reply::json(200, J{{"token", token}, {"expires_at", "2030-01-01T00:00:00Z"}, {"account_id", a.id}, {"verified", a.verified}});
  };
  if (r.method == "POST" && path == "auth/signup") {
    std::string email = field("email");
    if (accounts.count(email)) return refusal(409, "exists");
    Account a;
    a.email = email;
    a.password = field("password");
    a.id = new_uuid();
    return session(accounts[email] = a);
  }
  if (r.method == "POST" && path == "auth/login") {
    auto it = accounts.find(field("email"));
    // An unknown e-mail and a wrong password get the same answer.
    if (it == accounts.end() || it->second.password != field("password")) return Reply::empty(403);
    if (it->second.two_step) {
      // Reached only after the password matched. A missing code and a wrong one have different
      // errors, so a client knows whether to ask or to ask again.
      if (!j->contains("totp")) return refusal(401, "totp_required", "enter the six-digit code from your authenticator");
      if (field("totp") != it->second.totp) return refusal(401, "totp_invalid");
    }
    return session(it->second);
  }
  if (r.method == "POST" && path == "auth/password/forgot") return Reply::empty(202);
  // Null without a valid token, but not refused yet, since the workspace check below works signed
  // out. Whatever follows the refusal may rely on a being set.
  Account* a = bearer_account(r);
  if (r.method == "GET" && path.rfind("workspaces/check", 0) == 0) {
    std::string slug = r.query.count("slug") ? r.query.at("slug") : "";
    if (slug == "_norv") return Reply::json(200, J{{"ok", false}, {"reason", "reserved"}});
    if (taken_slugs.count(slug)) return Reply::json(200, J{{"ok", false}, {"reason", "taken"}});
    return Reply::json(200, J{{"ok", true}});
  }
  if (!a) return Reply::empty(403);
  if (r.method == "POST" && path == "auth/logout") {
    // Ends this session only. Device tokens live in a map of their own and go on working.
    sessions.erase(bearer(r));
    return Reply::empty(204);
  }
  if (r.method == "GET" && path == "me") {
    J sites_j = J::array();
    return Reply::json(200, J{{"account_id", a->id}, {"email", a->email}, {"verified", a->verified}, {"plan", "free"},
                              {"quota_bytes", 0}, {"used_bytes", 0}, {"vaults", a->vaults}, {"sites", sites_j},
                              {"two_step", a->two_step}});
  }
  if (r.method == "POST" && path == "sites") {
    std::string ws = field("workspace");
    if (ws == "_norv" || ws.empty()) return refusal(422, "invalid", "that workspace name is reserved");
    if (taken_slugs.count(ws)) return refusal(409, "taken", "that workspace is taken");
    Site s;
    s.id = new_uuid();
    s.workspace = ws;
    s.token = "publish-" + s.id;
    // Lets the account's own tokens through in sites_api() beside the publish token, which the
    // answer doesn't contain.
    s.owner = a->email;
    taken_slugs.insert(ws);
    sites[s.id] = s;
    return Reply::json(201, J{{"site_id", s.id}, {"workspace", ws}, {"url", "https://sites.fake.test/" + ws + "/"}});
  }
  if (r.method == "POST" && path == "vaults") {
    std::string salt = field("salt");
    // Only the answer is altered, while the vault keeps the salt as sent. For "ab12", upper
    // answers "AB12" and different answers "0000", so a client's comparison of the two can be
    // tested.
    if (salt_mode == "upper") salt = upper(salt);
    if (salt_mode == "different") salt = std::string(salt.size(), '0');
    J v = {{"id", new_uuid()}, {"name", field("name")}, {"created_at", "2026-01-01T00:00:00Z"}, {"used_bytes", 0},
           {"devices", 0}, {"salt", field("salt")}};
    a->vaults.push_back(v);
    return Reply::json(201, J{{"vault_id", v["id"]}, {"name", v["name"]}, {"salt", salt}});
  }
  // The scenario picks the name of the array, so clients can be tried against each spelling.
  if (r.method == "GET" && path == "vaults") return Reply::json(200, J{{list_key, a->vaults}});
  if (r.method == "GET" && path == "spaces") {
    // Noted before the failure below, so failed calls are recorded too.
    spaces_calls.push_back(std::chrono::steady_clock::now());
    if (spaces_fail) return Reply{500, {{"Content-Type", "text/html"}}, "<html>down</html>"};
    // A copy, so the seeded array doesn't grow with each request; the shared spaces the account
    // belongs to follow it.
    J listed = spaces;
    for (const auto& sp : shared_spaces)
      if (std::any_of(sp.members.begin(), sp.members.end(), [&](const Member& m) { return m.email == a->email; }))
        listed.push_back(space_listing(sp, *a));
    return Reply::json(200, J{{"spaces", listed}});
  }
  if (r.method == "POST" && path == "tokens") {
    if (a->two_step && field("totp") != a->totp) return refusal(401, "totp_required");
    std::string token = "device-" + std::to_string(next_id++);
    device_tokens[token] = a->email;
    return Reply::json(201, J{{"token", token}, {"name", field("name")}});
  }
  if (r.method == "POST" && path == "checkout") {
    if (field("plan").empty()) return refusal(503, "checkout_unavailable");
    return Reply::json(200, J{{"url", "https://pay.fake.test/" + field("plan")}});
  }
  return Reply::empty(404);
}

Reply Model::serve_site(const Request& r, const std::vector<std::string>& raw) {
  if (raw.empty() || r.method != "GET") return Reply::empty(404);
  // Site routes are stored as plain text and requested percent-encoded, as a browser sends them.
  std::vector<std::string> seg;
  for (const auto& s : raw) {
    auto d = decode_segment(s);
    if (!d) return Reply::empty(400);
    seg.push_back(std::move(*d));
  }
  const Site* site = nullptr;
  // Sites are keyed by id, so the workspace has to be searched for.
  for (const auto& [id, s] : sites)
    if (s.workspace == seg[0]) site = &s;
  if (!site || !site->live) return Reply::empty(404);
  std::string route;
  // "/ws/a/b" gives "a/b", and both "/ws" and "/ws/" give the empty route, which is the root page.
  for (size_t i = 1; i < seg.size(); ++i) route += (i > 1 ? "/" : "") + seg[i];
  if (route == "_norv/px") return Reply::empty(204);
  // at() finds it because live is set only to versions that were stored, and none are removed from
  // a site.
  const Version& v = site->versions.at(*site->live);
  if (route == "_norv/search.json") {
    J docs = J::array();
    // "p" is a path relative to the site root, written as the pages' own links are: a route
    // that looks like a scheme or a host can never be read as one.
    for (const auto& [p, h] : v.entries)
      docs.push_back(J{{"p", pages::manifest::route_href("", p)}, {"t", p}, {"d", ""}, {"x", ""}});
    return Reply::json(200, J{{"v", 1}, {"docs", docs}, {"more", false}});
  }
  for (const auto& [p, h] : v.entries)
    if (p == route && blobs.count(h)) {
      // A route without a dot, such as "guide/start", is served as HTML, as is the root;
      // "img/logo.png" goes out as plain bytes.
      bool html = route.empty() || route.find('.') == std::string::npos;
      return Reply{200, {{"Content-Type", html ? "text/html; charset=utf-8" : "application/octet-stream"}}, blobs.at(h)};
    }
  return Reply::empty(404);
}

}  // namespace norv::fakes::service
