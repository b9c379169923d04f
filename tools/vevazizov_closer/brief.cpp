// researcher/brief: build (the contact's site into closer/research/ID.md) and
// facts (a site's facts as JSON, no pipeline needed). Pages are fetched one
// after the other with a pause between them; a further page that fails is
// left out, only the start page must load.
#include "tools/vevazizov_closer/brief.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/leads.h"

namespace vevazizov::closer_brief {

using closer::at;
using vove::Val;
namespace re = vove::re;

const char* const UA = "ZolvaResearcher/1.0 (+mailto:tools@zolva.dev; reads public pages only)";
const char* const WANT =
    "\\b(about|our story|services|treatments|what we do|menu|team|staff|meet|doctors?|contact|pricing)\\b";

namespace {

const char* const LINK = "<a[^>]+href=[\"']([^\"'#]+)[\"'][^>]*>(.*?)</a>";
const char* const LINK_HEAD = "<a[^>]+href=[\"']([^\"'#]+)[\"'][^>]*>";
constexpr std::size_t MAX_FURTHER = 3;
constexpr long FETCH_SECONDS = 15;
constexpr double PAUSE_SECONDS = 1.0;

std::string close_link(const std::vector<std::string>&) { return "</a>"; }

std::string no_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool same_value(const Val& a, const Val& b) {
  if (a.kind != b.kind) return false;
  if (a.is_str()) return a.s == b.s;
  return vove::repr(a) == vove::repr(b);
}

void pause_for(double seconds) {
  // Replayed pages are no load on anybody's site.
  if (std::getenv("ZOLVA_TOOL_PAGES") && std::getenv("ZOLVA_TOOL_OFFLINE")) return;
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

vove::Parser build_parser() {
  vove::Parser p;
  closer::pipeline_parser(p, "brief.py", "Research a prospect before the call.");
  vove::Parser& b = p.sub("build");
  b.opt({"--contact"}).required = true;
  b.opt({"--url"}).help = "defaults to the contact's website";
  vove::Parser& f = p.sub("facts");
  f.opt({"--url"}).required = true;
  return p;
}

int cmd_facts(const Val& a) {
  const Val rec = facts(gather(vove::S(a, "url"), PAUSE_SECONDS));
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  // Printed: what a visited page says must not drive the terminal.
  opts.terminal = true;
  vove::print(vove::dumps(rec, opts, 0));
  return 0;
}

int cmd_build(const Val& a) {
  const Val pipeline = closer::load(vove::S(a, "file"));
  const std::string id = vove::S(a, "contact");
  const std::optional<Val> found = closer::find(at(pipeline, "contacts"), id);
  if (!found) throw closer::PipelineError("No contact " + id);
  const Val contact = *found;
  const Val site = vove::truthy(vove::get(a, "url")) ? vove::get(a, "url") : closer::g(contact, "website", Val());
  if (!vove::truthy(site))
    throw closer::PipelineError(vove::pystr(at(contact, "name")) + " has no website. Pass --url.");
  const std::string url = closer::str_of(site);
  const Val rec = facts(gather(url, PAUSE_SECONDS));
  Val deal;
  const Val contact_id = at(contact, "id");
  for (const Val& d : closer::lstk(pipeline, "deals")) {
    if (same_value(closer::g(d, "contact_id", Val()), contact_id)) {
      deal = d;
      break;
    }
  }
  const std::string folder = vove::path_join("closer", "research");
  vove::makedirs(folder);
  const std::string& name = closer::str_of(contact_id);
  // The id names a file in that folder and nothing else: a hand-edited
  // pipeline must not steer the brief elsewhere, or cut its name short.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    throw closer::PipelineError("Contact id " + vove::str_repr(name) + " cannot name a brief file.");
  const std::string path = vove::path_join(folder, name + ".md");
  vove::write_replace(path, brief(contact, deal, rec));
  vove::print(vove::control_escape_text("Wrote " + path + " from " + std::to_string(closer::lstk(rec, "sources").size()) + " pages."));
  return 0;
}

}  // namespace

std::vector<Page> gather(std::string url, double pause_seconds) {
  url = closer_prospect::with_scheme(url);
  const closer_prospect::Fetched start = closer_prospect::fetch_page(url, UA, FETCH_SECONDS);
  if (!start.ok) throw SiteError(start.error);
  std::vector<Page> pages{{url, start.body}};
  for (const std::string& link : pick_pages(url, start.body)) {
    pause_for(pause_seconds);
    const closer_prospect::Fetched f = closer_prospect::fetch_page(link, UA, FETCH_SECONDS);
    if (!f.ok) continue;
    bool replaced = false;
    for (Page& p : pages) {
      if (p.first == link) {
        p.second = f.body;
        replaced = true;
      }
    }
    if (!replaced) pages.emplace_back(link, f.body);
  }
  return pages;
}

std::vector<std::string> pick_pages(const std::string& base_url, const std::string& html) {
  const std::string host = vove::urlp::urlparse(base_url, "").netloc;
  const std::string base = no_trailing_slash(base_url);
  std::vector<std::string> out;
  for (const Element& e : elements(vove::to_u32(html), LINK_HEAD, close_link, LINK, SIZE_MAX)) {
    std::string target;
    try {
      target = vove::urlp::urljoin(base_url, e.head[1]);
      if (vove::urlp::urlparse(target, "").netloc != host) continue;
    } catch (const vove::PyErr& err) {
      // A link the URL parser refuses (a bracketed host left open) is no
      // page of this site; it must not cost the whole brief.
      if (err.type != "ValueError") throw;
      continue;
    }
    if (no_trailing_slash(target) == base) continue;
    if (re::compile(WANT, re::IGNORECASE).search(vove::to_u32(text_of(e.inner))).matched) {
      bool known = false;
      for (const std::string& u : out) known = known || u == target;
      if (!known) out.push_back(target);
    }
    if (out.size() >= MAX_FURTHER) break;
  }
  return out;
}

int main(const std::vector<std::string>& args) {
  vove::Parser parser = build_parser();
  const Val a = vove::parse_args(parser, args);
  try {
    if (vove::S(a, "cmd") == "facts") return cmd_facts(a);
    return cmd_build(a);
  } catch (const closer::PipelineError& e) {
    vove::eprint(e.what());
    return 1;
  } catch (const SiteError& e) {
    vove::eprint(std::string("Could not read the site: ") + e.what());
    return 1;
  } catch (const vove::PyErr& e) {
    // OSError is a PyErr too; other runtime errors go to the tool runner.
    if (e.type != "OSError" && e.type != "ValueError" && e.type != "json.decoder.JSONDecodeError" &&
        e.type != "UnicodeDecodeError")
      throw;
    vove::eprint(std::string("Could not read the site: ") + e.what());
    return 1;
  }
}

}  // namespace vevazizov::closer_brief

VEVAZIZOV_REG(reg_brief, "researcher/brief", vevazizov::closer_brief::main);
