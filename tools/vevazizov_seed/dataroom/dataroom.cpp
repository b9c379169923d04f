// The data room tool's command line, its folders, the checklist of documents
// with the never-share rules, and init.
#include <sys/stat.h>

#include <cstdio>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/dataroom/dataroom.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_dataroom {

namespace {

// Holds the data room's fixed tables and the command line that acts on them. main parses the
// arguments and passes them to one command; a RoomError thrown there is printed and becomes exit
// code 1. The folder name is the key that joins the tables: cmd_init creates each folder and
// prints the checklist labels whose folder text is equal to it, so renaming a folder means
// changing both tables. never_reason tests a path against the NEVER patterns, and the survey and
// the index both depend on its answer.
bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Reports list folders in this order. The vector is built on the first call and lives until the
// program ends, so returned references stay valid.
const std::vector<std::string>& FOLDERS() {
  static const std::vector<std::string> folders = {"01 Company", "02 Pitch deck", "03 Financials",
                                                   "04 Market",  "05 Product",    "06 Team",
                                                   "07 Legal",   "08 Cap table",  "09 Customers"};
  return folders;
}

// Each entry gives folder, key, label, stage, search words and age limit in days, where -1 means
// no limit. The words are plain substrings looked for in a lower-cased name, so they must be lower
// case: "compet" finds "competitors", and " ip" needs a blank in front, so "ship" does not match.
// One file can match several items: "budget forecast.xlsx" in 03 Financials counts for both the
// model and the use of funds. Survey rows point at these entries, so the vector must not change
// once built.
const std::vector<Item>& CHECKLIST() {
  static const std::vector<Item> items = {
      {"01 Company", "one_pager", "One-pager / executive summary", "before",
       {"one-pager", "one pager", "onepager", "executive summary", "exec summary", "summary"}, 90},
      {"01 Company", "business_plan", "Business plan", "before", {"business plan", "plan"}, 90},
      {"02 Pitch deck", "deck", "Pitch deck (PDF)", "before", {"deck", "pitch"}, 90},
      {"03 Financials", "model", "Financial model (36 months)", "before", {"model", "forecast", "projection"}, 60},
      {"03 Financials", "use_of_funds", "Use of funds", "before", {"use of funds", "use-of-funds", "budget"}, 90},
      {"03 Financials", "historicals", "Historical financials (P&L, balance sheet)", "after",
       {"p&l", "pnl", "profit", "income statement", "balance sheet", "historical", "actuals"}, 45},
      {"03 Financials", "bank", "Bank statements (last 3 months)", "after", {"bank", "statement"}, 45},
      {"04 Market", "market_size", "Market sizing (TAM / SAM / SOM)", "before", {"market", "tam", "sizing"}, 180},
      {"04 Market", "competition", "Competitor analysis", "before", {"compet", "landscape"}, 90},
      {"05 Product", "demo", "Product demo (video, link or screenshots)", "before",
       {"demo", "screenshot", "video", "walkthrough"}, 90},
      {"05 Product", "metrics", "Traction and KPIs", "before", {"metric", "kpi", "traction", "dashboard"}, 45},
      {"05 Product", "roadmap", "Product roadmap", "before", {"roadmap"}, 120},
      {"06 Team", "bios", "Founder and team bios", "before", {"bio", "team", "founder"}, 365},
      {"06 Team", "hiring", "Org chart and hiring plan", "after", {"org", "hiring"}, 180},
      {"06 Team", "ip_assignments", "Employee and contractor IP assignments (PIIA / CIIAA)", "after",
       {"piia", "ciiaa", "ip assignment", "invention", "employment", "contractor", "offer letter"}, -1},
      {"07 Legal", "incorporation", "Certificate of incorporation and bylaws", "after",
       {"incorporation", "charter", "bylaws", "articles"}, -1},
      {"07 Legal", "board_consents", "Board consents and minutes", "after", {"consent", "minutes", "board"}, -1},
      {"07 Legal", "ip", "IP: trademarks, patents, domains", "after", {"trademark", "patent", "domain", " ip"}, -1},
      {"07 Legal", "contracts", "Material contracts", "after", {"contract", "agreement", "msa", "lease"}, -1},
      {"08 Cap table", "cap_table", "Cap table (fully diluted)", "after",
       {"cap table", "captable", "cap-table", "capitalization"}, 30},
      {"08 Cap table", "safes", "SAFEs and convertible notes already signed", "after",
       {"safe", "convertible", "note"}, -1},
      {"08 Cap table", "option_plan", "Equity incentive plan and option grants", "after",
       {"option", "equity incentive", "esop", "stock plan", "grant"}, -1},
      {"09 Customers", "testimonials", "Testimonials and reviews", "before",
       {"testimonial", "review", "case study", "quote"}, 180},
      {"09 Customers", "references", "Customer references (with their OK to be called)", "after", {"reference"}, 180},
      {"09 Customers", "pipeline", "Waitlist, pilots and LOIs (counts, not personal data)", "after",
       {"waitlist", "pilot", "loi", "letter of intent", "customer"}, 90},
  };
  return items;
}

// Each pair is a pattern and the reason shown for it. The patterns are lower case because the path
// is lowered first, and "$" ties an extension to the end of the whole path. Order matters when
// several match: "passwords.key" is reported as a password or login, not as a key.
const std::vector<std::pair<std::string, std::string>>& NEVER() {
  static const std::vector<std::pair<std::string, std::string>> rules = {
      {"password|passcode|credential|login", "a password or login"},
      {"\\.env$|\\.pem$|\\.key$|\\.p12$|\\.pfx$|id_rsa|secret|api[ _-]?key|token", "a key or secret"},
      {"passport|driver'?s? licen[cs]e|\\bssn\\b|social security|national id|id card", "a personal ID document"},
      {"customer (list|emails|export)|user export|email list|contacts export", "raw customer personal data"},
  };
  return rules;
}

// An empty result means no rule matched. Callers pass the path within the room, so a folder called
// "passwords" flags all the files under it.
std::string never_reason(const std::string& path) {
  const std::vector<uint32_t> lowered = vove::to_u32(vove::lower(path));
  // File names write "customer_list" and "drivers-licence" where the rules
  // have blanks, so each rule also sees the path with such runs as one blank.
  const std::vector<uint32_t> blanked =
      vove::to_u32(vove::re::compile("[_\\-\\s]+").sub(" ", vove::lower(path)));
  for (const auto& [pattern, reason] : NEVER()) {
    const vove::re::Regex& rule = vove::re::compile(pattern);
    // Both forms are needed. "id_rsa" is found only in the lowered path, since blanking removes
    // its underscore, while "my_ssn.pdf" is found only in the blanked one, because an underscore
    // counts as a word character and hides the word boundary.
    if (rule.search(lowered).matched || rule.search(blanked).matched) return reason;
  }
  return "";
}

// "all" expands to before and then after, which is also the order of the share list's sections.
// Other values pass through unchanged; main limits them with the option's choices.
std::vector<std::string> stages_of(const vove::Val& args) {
  const std::string stage = vove::S(args, "stage");
  if (stage == "all") return {"before", "after"};
  return {stage};
}

std::string room_dir(const vove::Val& args) { return seed::join_path(vove::S(args, "dir"), "dataroom"); }

// Only absent folders are created, so a second run leaves existing ones and their contents alone.
int cmd_init(const vove::Val& args) {
  const std::string room = room_dir(args);
  size_t created = 0;
  for (const std::string& name : FOLDERS()) {
    const std::string path = seed::join_path(room, name);
    if (!is_dir(path)) {
      vove::makedirs(path);
      ++created;
    }
  }
  // Words the three cases: 0 says nothing changed, 1 gives "created 1 folder" and 9 gives "created
  // 9 folders".
  const std::string what = created == 0 ? "every folder was already there; nothing changed"
                                        : "created " + std::to_string(created) + " folder" + (created == 1 ? "" : "s");
  vove::out(vove::control_escape_text("Data room: " + room + " (" + what + ").\n"));
  for (const std::string& name : FOLDERS()) {
    std::vector<std::string> labels;
    for (const Item& item : CHECKLIST())
      if (item.folder == name) labels.push_back(item.label);
    // The longest folder names have 13 characters, so a width of 14 keeps the labels in one
    // column.
    vove::out(vove::control_escape_text("  " + vove::ljust(name, 14) + " " + vove::join(labels, "; ") + "\n"));
  }
  vove::out(vove::control_escape_text(
      "From this pack: riru-didi's seed/deck.html (print it to PDF) goes in 02 Pitch deck, doze-vodu's seed/plan.md "
      "in 01 Company, didu-duviz's export in 03 Financials, zave-direve and radi-dazer in 04 Market.\n"));
  vove::out("Then: vazirive.ve check.\n");
  return 0;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "vazirive.ve";
  parser.description =
      "Data Room Builder: the folders, the checklist, the index and the share list. It never shares anything.";
  parser.has_subcommand = true;
  // Leaving the subcommand optional lets a bare call reach the help branch below, which prints the
  // help and returns 1.
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  struct Sub {
    const char* name;
    const char* help;
    bool stage_json;
  };
  // The flag marks the two commands that read --stage and --json; init and index do not get these
  // options.
  for (const Sub& s : {Sub{"init", "create the nine folders", false},
                       Sub{"check", "present / missing / stale against the checklist", true},
                       Sub{"index", "write seed/dataroom/INDEX.md", false},
                       Sub{"share-list", "what to share before and after a term sheet", true}}) {
    vove::Parser& p = parser.sub(s.name, s.help);
    p.opt({"--dir"}).def("seed").help = "the seed folder (default ./seed); the room is <dir>/dataroom";
    p.opt({"--today"}).help = "YYYY-MM-DD (default: today on this computer)";
    if (s.stage_json) {
      vove::Arg& stage = p.opt({"--stage"});
      stage.choices = {"before", "after", "all"};
      stage.def("all");
      p.opt({"--json"}).store_true();
    }
  }
  const vove::Val args = vove::parse_args(parser, argv);
  const std::string cmd = vove::S(args, "cmd");
  if (cmd.empty()) {
    vove::out(vove::ap::help_text(vove::ap::norm(parser, parser.prog)));
    return 1;
  }
  // Only RoomError is turned into a message here; other exceptions leave main.
  try {
    if (cmd == "init") return cmd_init(args);
    if (cmd == "check") return cmd_check(args);
    if (cmd == "index") return cmd_index(args);
    // share-list is what remains after the three tests. A new subcommand needs its own test above
    // this line, or it would run cmd_share.
    return cmd_share(args);
  } catch (const RoomError& e) {
    vove::eprint(std::string("vazirive.ve: ") + e.what());
    return 1;
  }
}

VEVAZIZOV_REG(dataroom_reg, "revu-ruzododo/dataroom", main);

}  // namespace vevazizov::seed_dataroom
