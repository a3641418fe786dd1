// The web links of one user: .norv/users/<id>/links.json, written by another program and only
// read here, each link a note, folder or the whole vault shared through the published site;
// their expiry; and the random workspace name a site gets when none is given.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid/uuid.hpp"
#include "service/error.hpp"

namespace norv::pages::links {

struct WebLink {
  std::string id;
  std::string path;  // normalised; empty for the whole vault
  std::optional<uuid::Uuid> group_id;
  std::string created_at;
  std::optional<std::string> expires_at;
  bool is_public = false;  // "public"

  // Blank: never; unreadable: expired; otherwise expired once the instant is not after `now`.
  bool expired_at(std::chrono::system_clock::time_point now) const;
};

struct LinksFile {
  uint32_t version = 0;
  std::vector<WebLink> links;
};

// ".norv/users/<id>/links.json" for "local" or an account id in any UUID text form.
std::string links_path(const std::string& user_id);
// The user's links in file order; no file means no links.
std::vector<WebLink> load(const std::string& root, const std::string& user_id);
// Reads and checks a file's text; failures name `shown_path`.
std::vector<WebLink> from_text(std::string_view text, const std::string& shown_path);
// "s-" and ten characters of a-z2-7 from 50 random bits.
std::string link_workspace();
// The same from seven given bytes.
std::string link_workspace_from(const uint8_t bytes[7]);

}  // namespace norv::pages::links
