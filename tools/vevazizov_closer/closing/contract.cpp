// contract-writer/contract: a short services agreement for one deal, written as
// Markdown and HTML from what was agreed plus five standard clauses, with a
// check that the fee is an amount said earlier on the deal. The later steps
// (PDF, sending record, signature) are in contract_send.cpp.
#include <set>

#include "runtime/argparse.h"
#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace vevazizov::closer_contract {

using closer::at;
using closer::cget;
using closer::g;
using vove::Val;

// The clauses build appends after the sections agreed for the deal. Array order is document order:
// with the four sections cmd_draft passes, Payment becomes number 5 and Changes number 9.
constexpr std::pair<const char*, const char*> STANDARD_SECTIONS[] = {
    {"Payment", "Invoices are due within 7 days. Work pauses if an invoice is more than 14 days late."},
    {"Ownership",
     "Once paid, the client owns the website content and design made for them. Ad accounts are set up in the client's "
     "name."},
    {"Confidentiality", "Each side keeps the other's private business information private."},
    {"Liability",
     "Neither side is liable for indirect losses. Total liability is capped at the fees paid in the 3 months before "
     "the "
     "claim."},
    {"Changes", "Changes to this agreement are made in writing and agreed by both sides."},
};
// A view over the whole array, so a clause added above reaches build with no count to update.
const std::span<const std::pair<const char*, const char*>> STANDARD = STANDARD_SECTIONS;

namespace {

// to_html puts this inside the page itself, so the HTML needs no stylesheet beside it. The @page
// rule applies to printed pages.
const char* const STYLE =
    "@page{size:Letter;margin:22mm}body{font:11.5pt/1.55 Georgia,serif;color:#1c1c1c;max-width:680px;margin:40px "
    "auto}h1{font:600 22pt Helvetica,Arial,sans-serif;margin:0 0 6px}h2{font:600 12pt "
    "Helvetica,Arial,sans-serif;margin:22px 0 4px}p{margin:0 0 8px}";
const char* const SIGN_TAIL = ": ______________________  Date: ________";

// Every sub-command requires --deal, because main looks the deal up before it chooses which
// command to run.
vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "contract.py", "Write the contract.");
  vove::Parser& d = p.sub("draft");
  for (const char* o : {"--deal", "--services", "--fee", "--term", "--launch"}) d.opt({o}).required = true;
  d.opt({"--date"}).help = "the agreement date as written, e.g. 'October 29, 2026'";
  p.sub("pdf").opt({"--deal"}).required = true;
  vove::Parser& r = p.sub("record");
  r.opt({"--deal"}).required = true;
  r.opt({"--approval"}).required = true;
  r.opt({"--at"}).required = true;
  vove::Parser& s = p.sub("signed");
  s.opt({"--deal"}).required = true;
  s.opt({"--today"});
  return p;
}

// Writes the draft. build runs before any folder or file is touched, so an empty section or a
// missing company name throws while an earlier agreement is still intact.
int cmd_draft(const Val& pipeline, const Val& deal, const Val& a) {
  std::string date = vove::S(a, "date");
  // Only the default goes through the date functions. A --date value is printed exactly as the
  // user typed it and is not parsed.
  if (date.empty()) date = closer::long_date(closer::date_fromiso(vove::today_iso()));
  const std::vector<Section> sections = {{"Services", vove::S(a, "services")},
                                         {"Fee", vove::S(a, "fee")},
                                         {"Term", vove::S(a, "term")},
                                         {"Launch", vove::S(a, "launch")}};
  const std::string text = build(pipeline, deal, date, sections);
  const Paths paths = paths_for(pipeline, deal);
  vove::makedirs(vove::path_join("closer", "contracts"));
  // An agreement edited by hand is not lost to a fresh draft.
  const std::string kept = closing::keep_filled(paths.md, text);
  // This replaces whatever is at the path, so keep_filled has to run first, while the earlier copy
  // is still on disk.
  vove::write_text(paths.md, text);
  vove::write_text(paths.html, to_html(text));
  vove::print(vove::control_escape_text("Wrote " + paths.md + " and " + paths.html));
  if (!kept.empty()) vove::print(vove::control_escape_text("Your earlier copy is kept as " + kept + "."));
  // A fee problem is a warning, not a refusal: both files are already written by now and the
  // command still returns 0.
  for (const std::string& problem : check_fee(pipeline, deal, vove::S(a, "fee"))) vove::print(vove::control_escape_text("CHECK: " + problem));
  vove::print("A template, not legal advice. Read it, then: contract.py pdf, and send only on a yes.");
  return 0;
}

}  // namespace

// Returns the agreement as Markdown and writes nothing itself. The checks come first, so a
// ContractError leaves no partial text for the caller to handle.
std::string build(const Val& pipeline, const Val& deal, const std::string& date, const std::vector<Section>& sections) {
  const Val me = g(pipeline, "me", Val::dict());
  const Val contact = closer::contact_of(pipeline, deal);
  // A section that still holds a "[fill" marker counts as empty, so a half-completed template
  // cannot become an agreement.
  for (const auto& [heading, text] : sections)
    if (text.empty() || text.find("[fill") != std::string::npos)
      throw ContractError("The " + heading + " section is empty. Say what was agreed.");
  // Both names are needed twice, in the opening line and on the signature lines.
  if (!vove::truthy(g(me, "company", Val())) || !vove::truthy(cget(contact, "company")))
    throw ContractError("Both parties need a company name (me.company and the contact's company).");
  const std::string mine = vove::pystr(at(me, "company"));
  const std::string theirs = vove::pystr(at(contact, "company"));
  std::vector<std::string> lines = {"# Services Agreement", "", "**" + mine + "** and **" + theirs + "**", "", date, ""};
  std::vector<Section> all = sections;
  all.insert(all.end(), STANDARD.begin(), STANDARD.end());
  // Numbers run on from the agreed sections into the standard ones. The "## " prefix is what
  // to_html turns into a heading, and the empty lines separate Markdown paragraphs.
  for (std::size_t n = 0; n < all.size(); ++n) {
    lines.push_back("## " + std::to_string(n + 1) + ". " + all[n].first);
    lines.push_back("");
    lines.push_back(all[n].second);
    lines.push_back("");
  }
  lines.push_back("## Signatures");
  lines.push_back("");
  lines.push_back(mine + SIGN_TAIL);
  lines.push_back("");
  lines.push_back(vove::pystr(at(contact, "name")) + ", " + theirs + SIGN_TAIL);
  // The last empty entry makes join end the text with a newline.
  lines.push_back("");
  return vove::join(lines, "\n");
}

// The draft, pdf and record steps each work these paths out again instead of storing them, so they
// meet at the same files only while the contact's company (or name, when there is no company)
// gives the same slug. The deal id plays no part in the file name.
Paths paths_for(const Val& pipeline, const Val& deal) {
  const Val contact = closer::contact_of(pipeline, deal);
  const Val company = cget(contact, "company");
  const Val name = at(contact, "name");
  // Held in a local: str_of gives a reference into the value.
  const Val chosen = vove::orv(company, name);
  const std::string& who = closer::str_of(chosen);
  const std::string stem = vove::path_join(vove::path_join("closer", "contracts"), closer::slug(who) + "-agreement");
  return {stem + ".md", stem + ".html", stem + ".pdf"};
}

// Converts only the Markdown that build produces: two heading levels, bold, and one paragraph per
// line. Lists, links or tables added by hand would come out as plain paragraphs.
std::string to_html(const std::string& markdown) {
  const vove::re::Regex& bold = vove::re::compile("\\*\\*(.+?)\\*\\*");
  std::vector<std::string> pieces;
  for (const std::string& line : vove::splitlines(markdown)) {
    // Escaping comes before the bold step. The other way round, the <strong> tags added here would
    // be escaped too and show up as text.
    const std::string body = bold.sub("<strong>\\1</strong>", html_escape(line));
    // The prefix is tested on the raw line and cut from the escaped one: "## 2. Fee" becomes an h2
    // holding "2. Fee". A "## " line fails this first test because its second character is not a
    // space.
    if (vove::starts(line, "# "))
      pieces.push_back("<h1>" + vove::cpslice(body, 2, INT64_MAX) + "</h1>");
    else if (vove::starts(line, "## "))
      pieces.push_back("<h2>" + vove::cpslice(body, 3, INT64_MAX) + "</h2>");
    else if (!vove::strip(line).empty())
      pieces.push_back("<p>" + body + "</p>");
  }
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><title>Services Agreement</title><style>") +
         STYLE + "</style></head><body>" + vove::join(pieces, "\n") + "</body></html>\n";
}

// Collects dollar amounts in one spelling, without duplicates and in text order. "$ 1,500" and
// "$1,500" both become "$1500". Cents are kept, so "$1500.00" stays a different amount from
// "$1500". An empty or null value gives an empty list.
std::vector<std::string> amounts(const Val& v) {
  std::set<std::string> found;
  if (vove::truthy(v)) {
    const vove::re::Regex& clean = vove::re::compile("[\\s,]");
    for (const std::string& m : vove::re::compile("\\$\\s?\\d[\\d,]*(?:\\.\\d{2})?").findall(closer::str_of(v)))
      found.insert(clean.sub("", m));
  }
  return {found.begin(), found.end()};
}

// Returns warnings for cmd_draft to print; an empty list means there is nothing to warn about.
// Amounts are compared as the normalized strings from amounts, not as numbers.
std::vector<std::string> check_fee(const Val& pipeline, const Val& deal, const std::string& fee) {
  std::set<std::string> said;
  for (const Val& act : closer::history(pipeline, std::nullopt, at(deal, "id"))) {
    const Val type = at(act, "type");
    // Only these activity types count as something said about price. The "contract" activity
    // logged when an agreement is sent is passed over.
    if (!type.is_str() || (type.s != "call" && type.s != "proposal" && type.s != "reply" && type.s != "note")) continue;
    for (const std::string& amount : amounts(g(act, "text", Val()))) said.insert(amount);
  }
  const std::vector<std::string> fee_amounts = amounts(Val(fee));
  // Tested before the empty history below, so a fee without an amount is reported even when there
  // is nothing to compare it with.
  if (fee_amounts.empty()) return {"The fee has no dollar amount in it."};
  // With no amounts on record there is no basis for a warning.
  if (said.empty()) return {};
  // One match is enough: a fee of "$500 setup, $300/month" passes when only "$300" was said.
  for (const std::string& amount : fee_amounts)
    if (said.count(amount)) return {};
  return {"The fee (" + vove::join(fee_amounts, ", ") + ") is not an amount said on the call or in the proposal (" +
          vove::join(std::vector<std::string>(said.begin(), said.end()), ", ") + "). Check it."};
}

int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  // The whole command runs inside this wrapper, so a ContractError thrown by build or by the PDF
  // step is handled in one place.
  return closer::report_errors<ContractError>([&] {
    const std::string cmd = vove::S(a, "cmd");
    const std::string file = vove::S(a, "file");
    // The flag is true for the two commands that go on to save the pipeline; draft and pdf only
    // read it.
    closer::Loaded run = closer::load_run(file, cmd == "record" || cmd == "signed");
    Val& pipeline = run.pipeline;
    const std::string id = vove::S(a, "deal");
    // This lookup rejects an unknown id for all commands. The record and signed steps are handed
    // the arguments rather than this deal, and find it again by id when they change it.
    const std::optional<Val> deal = closer::find(at(pipeline, "deals"), id);
    if (!deal) throw ContractError("No deal " + id);
    if (cmd == "draft") return cmd_draft(pipeline, *deal, a);
    if (cmd == "pdf") return cmd_pdf(pipeline, *deal);
    if (cmd == "record") return cmd_record(pipeline, a, file);
    return cmd_signed(pipeline, a, file);
  });
}

}  // namespace vevazizov::closer_contract

VEVAZIZOV_REG(reg_contract, "contract-writer/contract", vevazizov::closer_contract::main);
