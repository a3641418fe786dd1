// What `publish domain` says about a host name in each state, and its JSON form.
#include <gtest/gtest.h>

#include "cli/commands/publish_domain.hpp"

namespace norv::cli::commands::publish {
namespace {

using service::domains::Dcv;
using service::domains::Domain;

// Renders a Domain together with the site's settings and compares the wording. This function and
// the next supply fixed inputs, so a test sets only the fields that steer the text. The status
// picks the main paragraph, and verified splits both the active and the unknown statuses. The
// optional validation record, origin, detail and check time then add or replace lines. Three texts
// are compared in full, the other states by fragments that must or must not appear.
service::config::Config site() {
  service::config::Config c;
  c.server = "https://api.example.net/";
  c.site_id = proto::Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
  // The spaces are deliberate input: the printed command must read "--workspace demo".
  c.workspace = " demo ";
  return c;
}

// Leaves the validation record, detail, primary origin and check time absent, so a test that needs
// one of them sets it afterwards.
Domain domain(std::string status, bool verified) {
  Domain d;
  d.hostname = "docs.example.com";
  d.status = std::move(status);
  d.verified = verified;
  d.cname_target = "edge.example.net";
  return d;
}

// With no validation record yet, the second step cannot show name, type and value. It points to
// the recheck command instead, while the routing record is printed in full from the host name and
// cname_target.
TEST(DomainText, Pending) {
  EXPECT_EQ(domain_text(domain("pending", false), site()),
            "docs.example.com — pending\n"
            "  Waiting on your DNS. The certificate provider has not seen the routing record yet, so\n"
            "  this hostname serves nothing at all. Create both of these:\n"
            "\n"
            "  1. the record that sends readers to this site\n"
            "       name   docs.example.com\n"
            "       type   CNAME\n"
            "       value  edge.example.net\n"
            "\n"
            "  2. the record that lets the certificate renew itself, once and for all\n"
            "       The certificate provider has not issued this one yet. Run\n"
            "       `norv publish domain recheck docs.example.com` and it appears here.\n");
}

TEST(DomainText, LiveButPublishedUnderAnotherOrigin) {
  Domain d = domain("active", true);
  d.primary_origin = "https://api.example.net/demo/";
  // Adds the closing "last checked" line, which is left out when no time is known.
  d.last_checked_at = "2026-03-04T05:06:07Z";
  EXPECT_EQ(domain_text(d, site()),
            "docs.example.com — active\n"
            "  Live: the certificate provider reports the certificate active and this hostname serves\n"
            "  the site.\n"
            "\n"
            "  Its pages still carry the canonical link and absolute URLs of the origin\n"
            "  they were published under, because those are written into the HTML at\n"
            "  publish time. To make this hostname the canonical address, record it and\n"
            "  publish again:\n"
            "    norv publish enrol --server https://api.example.net/ --site-id 0f8fad5b-d9cb-469f-a165-70867728950e "
            "--workspace demo \\\n"
            "        --site-origin https://docs.example.com/\n"
            "    norv publish push          # or: norv publish folder <dir>\n"
            "\n"
            "  last checked  2026-03-04T05:06:07Z\n");
}

TEST(DomainText, EveryStatus) {
  struct Case {
    const char* name;
    Domain d;
    // Each string in has must occur in the text, and none of those in lacks may. The second list
    // catches a paragraph from another state being printed as well.
    std::vector<std::string> has, lacks;
  };
  Domain validation = domain("pending_validation", false);
  // The order is name, value, type, while the text prints name, type, value. With the record
  // present, the "has not issued" hint must be gone.
  validation.dcv = Dcv{"_acme-challenge.docs.example.com", "token-1", "TXT"};
  Domain canonical = domain("active", true);
  canonical.primary_origin = "https://docs.example.com/";
  Domain failed = domain("failed", false);
  // Copied before the detail is set, so failed itself stays without a reason and tests the
  // fallback sentence.
  Domain failed_why = failed;
  failed_why.detail = "CNAME points elsewhere";
  // Not a status the program knows. The text then quotes it as it came and adds the detail, if
  // there is one.
  Domain odd = domain("moved", false);
  odd.detail = "ask support";
  // An active certificate alone is not enough for "Live:"; without verified the text says that
  // nothing is served and asks for a recheck. An unknown status is judged by verified too: false
  // gives "It serves nothing right now", true "It serves the site right now". With no origin
  // recorded, neither the canonical sentence nor the advice appears.
  const Case cases[] = {
      {"validation",
       validation,
       {"docs.example.com — pending_validation\n  Waiting on your DNS. The certificate provider has the hostname and is now "
        "waiting to\n  validate the certificate, which is the second record below. Until that\n  succeeds this hostname "
        "serves nothing at all:\n\n",
        "once and for all\n       name   _acme-challenge.docs.example.com\n       type   TXT\n       value  token-1\n"},
       {"has not issued"}},
      {"live, no origin recorded", domain("active", true), {"  Live: "}, {"canonical", "Ask again"}},
      {"live and canonical", canonical, {"\n  Its published pages name it as their canonical address.\n"}, {"publish again"}},
      {"active, not recorded",
       domain("active", false),
       {"  The certificate provider reports the certificate active, but this server has not\n  recorded it, so the "
        "hostname still serves nothing. Ask again:\n    norv publish domain recheck docs.example.com\n"},
       {"Live:"}},
      {"failed without reason",
       failed,
       {"In its own words:\n    (no reason given, which is unusual — try a recheck)\n  Fix the record it names, then:\n"
        "    norv publish domain recheck docs.example.com\n"},
       {}},
      {"failed with reason", failed_why, {"In its own words:\n    CNAME points elsewhere\n"}, {"no reason"}},
      {"unknown, not verified",
       odd,
       {"  The certificate provider reports `moved`, which this version of norv does not\n  recognise. It serves nothing "
        "right now.\n  ask support\n"},
       {}},
      {"unknown, verified", domain("moved", true), {"It serves the site right now.\n"}, {"last checked"}},
  };
  for (const auto& c : cases) {
    std::string t = domain_text(c.d, site());
    // The whole text is added to a failure, since a missing fragment alone would not show which
    // paragraph was chosen.
    for (const auto& s : c.has) EXPECT_NE(t.find(s), std::string::npos) << c.name << " lacks " << s << "\n" << t;
    for (const auto& s : c.lacks) EXPECT_EQ(t.find(s), std::string::npos) << c.name << " has " << s << "\n" << t;
  }
}

// The enrol command holds the same values as in the live text, but is indented by two spaces less.
// The wording speaks of the future, because the host name is still pending.
TEST(DomainText, AdviceAfterAdd) {
  EXPECT_EQ(canonical_advice_text(domain("pending", false), site(), false),
            "\nOnce it is live, the site needs one more publish. The canonical link and the\n"
            "absolute URLs in each page are written into the HTML when it is rendered, so\n"
            "until then they still name the origin it was last published under. Record the\n"
            "hostname and publish again:\n"
            "  norv publish enrol --server https://api.example.net/ --site-id 0f8fad5b-d9cb-469f-a165-70867728950e "
            "--workspace demo \\\n"
            "      --site-origin https://docs.example.com/\n"
            "  norv publish push          # or: norv publish folder <dir>\n");
}

TEST(DomainToValue, AbsentMembersAreNull) {
  Domain d = domain("pending_validation", false);
  // Optional members are written as null instead of being left out, so a reader finds the same
  // eight keys in each state, in sorted order.
  EXPECT_EQ(json::compact(domain_to_value(d)),
            R"({"cname_target":"edge.example.net","dcv":null,"detail":null,"hostname":"docs.example.com",)"
            R"("last_checked_at":null,"primary_origin":null,"status":"pending_validation","verified":false})");
  // Filled as name, value, type; the JSON lists its keys alphabetically, so type comes before
  // value there.
  d.dcv = Dcv{"n", "v", "TXT"};
  EXPECT_EQ(json::compact(domain_to_value(d)["dcv"]), R"({"name":"n","type":"TXT","value":"v"})");
}

}  // namespace
}  // namespace norv::cli::commands::publish
