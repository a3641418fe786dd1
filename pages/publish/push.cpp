// A publish run: plan, the uploads the service asks for, and the commit.
#include "pages/publish/push.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/vault/vault.hpp"
#include "pages/publish/assemble.hpp"
#include "service/error.hpp"

namespace norv::pages {

namespace manifest {

// Carries out a publish run against a Manifest that is already computed. push sends the plan,
// uploads a blob for each hash the service needs, then commits the version named by the plan. The
// Manifest methods serve that loop: blob and source_of turn a hash into a position through
// pages_by_hash first and assets_by_hash second, so both maps must stay in step with their
// vectors. An exception from the plan, an upload or the commit ends the run without a report.
service::PlanRequest Manifest::plan() const {
  service::PlanRequest r;
  for (const auto& p : pages) r.pages.push_back(p.meta);
  for (const auto& a : assets) r.assets.push_back(a.meta);
  return r;
}

std::string Manifest::blob(const Vault& vault, const proto::pages::PageHash& hash) const {
  if (auto it = pages_by_hash.find(hash); it != pages_by_hash.end()) return pages[it->second].body.value_or("");
  if (auto it = assets_by_hash.find(hash); it != assets_by_hash.end()) {
    const Page& a = assets[it->second];
    // An asset held without a body is read from the vault only when asked for.
    if (a.body) return *a.body;
    std::string bytes;
    try {
      bytes = vault.read(a.source);
    } catch (const norv::Error& e) {
      throw service::error::Error::core(e);
    }
    // The plan promised this hash, so bytes that no longer match it must not be uploaded under it.
    if (!(hash_of(bytes) == hash)) {
      throw service::error::Error::rejected(
          service::error::RejectReason::MissingBlob,
          fmt::format("{} changed on disk while publishing; re-run `norv publish push`", a.source));
    }
    return bytes;
  }
  throw service::error::Error::protocol(
      fmt::format("server asked for {}, which is not in this manifest", hash.to_hex()));
}

std::optional<std::string> Manifest::source_of(const proto::pages::PageHash& hash) const {
  if (auto it = pages_by_hash.find(hash); it != pages_by_hash.end()) return pages[it->second].source;
  if (auto it = assets_by_hash.find(hash); it != assets_by_hash.end()) return assets[it->second].source;
  return std::nullopt;
}

}  // namespace manifest

namespace push {

PushReport push(const Vault& vault, service::transport::Transport& transport, const manifest::Manifest& manifest,
                const std::function<void(const PushProgress&)>& progress) {
  PushReport report;
  try {
    // Asked before the commit, since afterwards the live version would be this run's own.
    report.previous_live = transport.status().live_version;
  } catch (const std::exception&) {
    // A site without a status yet is still published.
    report.previous_live = std::nullopt;
  }
  service::PlanRequest request = manifest.plan();
  report.pages = static_cast<unsigned>(request.pages.size());
  report.assets = static_cast<unsigned>(request.assets.size());
  service::PlanAccepted plan = transport.plan(request);
  const auto count = static_cast<unsigned>(plan.need.size());
  unsigned index = 0;
  for (const auto& hash : plan.need) {
    std::string bytes = manifest.blob(vault, hash);
    transport.put_page(hash, bytes);
    report.uploaded_bytes += bytes.size();
    ++index;
    if (progress) {
      // Built after the upload, so index and bytes_done already include this blob.
      PushProgress p{manifest.source_of(hash).value_or("unknown"), index, count, report.uploaded_bytes, plan.need_bytes};
      progress(p);
    }
  }
  report.uploaded = count;
  report.commit = transport.commit(plan.version);
  unsigned total = report.pages + report.assets;
  // With 10 planned and 3 uploaded, 7 are reused. The test keeps the unsigned subtraction from
  // wrapping.
  report.reused = total > count ? total - count : 0;
  report.unchanged = report.previous_live && *report.previous_live == plan.version && count == 0;
  return report;
}

}  // namespace push
}  // namespace norv::pages
