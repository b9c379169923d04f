// The order rule SOM <= SAM <= TAM and the softer checks, the save step of
// the writing commands, and how a sized level is stored.
#include <sys/stat.h>

#include "runtime/datetime.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/market/market.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_market {

namespace {

// Turns the stored percent back into a fraction, 5.0 into 0.05. Going through the printed text
// gives the decimal the digits a reader sees, not the binary expansion of the double.
vove::Decimal share_of_pct(const vove::Val& pct) {
  return vove::Decimal::parse(seed::ascii_digits(vove::pystr(pct))) / vove::Decimal(100LL);
}

bool greater(const vove::Val& a, const vove::Val& b) { return seed::num_cmp(a, b) > 0; }

}  // namespace

// Compares only levels that are sized, so a half-built document passes, and equal sizes are
// allowed. finish refuses to save when this returns anything.
std::vector<std::string> order_problems(const vove::Val& doc) {
  const vove::Val tam = vove::get(doc, "tam"), sam = vove::get(doc, "sam"), som = vove::get(doc, "som");
  const std::string cur = cur_of(doc);
  auto b = [&](const vove::Val& v) { return big(seed::int_of(v), cur); };
  std::vector<std::string> out;
  if (!tam.is_none() && !sam.is_none() && greater(sam, tam))
    out.push_back("SAM " + b(sam) + " is bigger than TAM " + b(tam) +
                  ": the market you can serve cannot beat the whole market");
  if (!sam.is_none() && !som.is_none() && greater(som, sam))
    out.push_back("SOM " + b(som) + " is bigger than SAM " + b(sam));
  // This pair is needed when SAM is missing, since the two checks above then say nothing about SOM
  // against TAM.
  if (!tam.is_none() && !som.is_none() && greater(som, tam))
    out.push_back("SOM " + b(som) + " is bigger than TAM " + b(tam));
  return out;
}

// Adds the softer findings to the order rule. finish uses order_problems alone, so a document can
// be saved level by level while these findings are still open.
std::vector<std::string> problems(const vove::Val& doc) {
  std::vector<std::string> out = order_problems(doc);
  for (const char* level : {"tam", "sam", "som"})
    if (vove::get(doc, level).is_none()) out.push_back(vove::upper(level) + " is not sized yet");
  const vove::Val inputs = vove::get(doc, "inputs");
  if (inputs.is_list())
    for (const vove::Val& e : *inputs.l) {
      // source_kind is used here only for its exception: the kind it returns is dropped, and the
      // message becomes one finding. The loop then goes on, so several weak sources are reported
      // in one run.
      try {
        source_kind(vove::get(e, "source"), "input " + vove::repr(vove::get(e, "name")));
      } catch (const MarketError& err) {
        out.push_back(err.what());
      }
    }
  if (!vove::get(doc, "som").is_none() && !vove::truthy(vove::get(doc, "som_reason")))
    out.push_back("SOM has no stated reason");
  return out;
}

// Returns 0 only when nothing is found, in JSON mode too, so a script can rely on the exit code. A
// missing file returns 1.
int cmd_check(const vove::Val& args) {
  const std::string path = path_of(args);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    vove::out(vove::control_escape_text("No " + path + " yet.\n"));
    return 1;
  }
  const std::vector<std::string> found = problems(load(path));
  if (vove::B(args, "json")) {
    vove::DumpOpts opts;
    opts.indent = 2;
    vove::out(vove::dumps(seed::obj({{"ok", vove::Val(found.empty())}, {"problems", vove::strlist(found)}}), opts) +
              "\n");
  } else if (found.empty()) {
    vove::out("OK: SOM <= SAM <= TAM, every input has a source, the SOM has its reason.\n");
  } else {
    for (const std::string& p : found) vove::out(vove::control_escape_text("Problem: " + p + "\n"));
  }
  return found.empty() ? 0 : 1;
}

// The last step of the commands that change the document. It saves only with the write flag and
// only when the order rule holds; otherwise the changed document is dropped. The JSON and text
// branches have to keep the same rule and the same exit codes.
int finish(const vove::Val& args, const vove::Val& doc, const std::vector<std::string>& lines,
           const std::vector<std::string>& notes) {
  const std::string path = path_of(args);
  const std::vector<std::string> bad = order_problems(doc);
  const bool write = vove::B(args, "write");
  if (vove::B(args, "json")) {
    vove::DumpOpts opts;
    opts.indent = 2;
    opts.ensure_ascii = false;
    opts.terminal = true;  // printed, with the user's sources and reasons
    vove::out(vove::dumps(seed::obj({{"ok", vove::Val(bad.empty())},
                                     {"problems", vove::strlist(bad)},
                                     {"notes", vove::strlist(notes)},
                                     {"market", doc}}),
                          opts) +
              "\n");
    // Nothing is printed after the save, so the output remains a single JSON value.
    if (bad.empty() && write) save(path, doc);
    return bad.empty() ? 0 : 1;
  }
  // The result and its notes are printed even when it is refused below, so the user sees the
  // numbers behind the refusal.
  for (const std::string& l : lines) vove::out(vove::control_escape_text(l + "\n"));
  for (const std::string& n : notes) vove::out(vove::control_escape_text("Note: " + n + "\n"));
  std::vector<std::string> assumed;
  const vove::Val inputs = vove::get(doc, "inputs");
  if (inputs.is_list())
    for (const vove::Val& e : *inputs.l) {
      const vove::Val kind = vove::get(e, "kind"), level = vove::get(e, "level");
      // Context facts are left out because they are not part of the sizes being quoted.
      if (kind.is_str() && kind.s == "assumption" && !(level.is_str() && level.s == "context"))
        assumed.push_back(vove::pystr(vove::get(e, "name")));
    }
  if (!assumed.empty()) vove::out(vove::control_escape_text("Assumptions in it (say so when you quote it): " + vove::join(assumed, "; ") + ".\n"));
  if (bad.empty()) {
    if (write) {
      // The save comes before the message, so a save that throws does not leave a "Wrote" line
      // behind.
      save(path, doc);
      vove::out(vove::control_escape_text("Wrote " + path + ".\n"));
    } else {
      vove::out("Not saved: add --write.\n");
    }
    vove::out(vove::control_escape_text(std::string(NOTE) + "\n"));
    return 0;
  }
  // Refusals go through eprint, apart from the normal output.
  for (const std::string& p : bad) vove::eprint("Refused: " + p);
  vove::eprint("Not saved. Fix the inputs: SOM <= SAM <= TAM.");
  return 1;
}

// Stores one level and returns notes for the user. Only the document in memory changes; saving is
// left to finish. An SOM derived earlier is brought along when SAM changes.
std::vector<std::string> set_level(vove::Val& doc, const std::string& level, const vove::BigInt& size,
                                   const std::string& method, const std::string& formula,
                                   const std::vector<vove::Val>& records, int64_t day) {
  vove::Val inputs = vove::Val::list();
  const vove::Val old = vove::get(doc, "inputs");
  if (old.is_list())
    for (const vove::Val& e : *old.l) {
      const vove::Val l = vove::get(e, "level");
      // Old records of this level are dropped and the new ones added, so sizing a level twice does
      // not leave two sets of inputs. Records of other levels and context facts keep their order.
      if (e.is_dict() && l.is_str() && l.s == level) continue;
      inputs.l->push_back(e);
    }
  for (const vove::Val& r : records) inputs.l->push_back(r);
  doc.d->set("inputs", inputs);
  doc.d->set(level, seed::int_val(size));
  sub_dict(doc, "methods").d->set(level, vove::Val(method));
  sub_dict(doc, "formulas").d->set(level, vove::Val(formula));
  std::vector<std::string> notes;
  const vove::Val pct = vove::get(doc, "som_share_pct");
  // SOM is a share of SAM, so only a new SAM moves it, and only when a share was stored. With 5%
  // stored, a SAM going from 50,000,000 to 80,000,000 moves SOM from 2,500,000 to 4,000,000.
  // Without this step the old SOM would stay beside the new SAM.
  if (level == "sam" && doc.d->has("som_share_pct") && !pct.is_none()) {
    const std::string cur = cur_of(doc);
    const vove::Decimal s = share_of_pct(pct);
    const vove::BigInt som = whole(vove::Decimal(size) * s);
    // The amount and its formula are replaced together, so the report does not show a formula that
    // ends in another number.
    doc.d->set("som", seed::int_val(som));
    sub_dict(doc, "formulas")
        .d->set("som", vove::Val(pct_text(s) + " of SAM " + money_text(size, cur) + " = " + money_text(som, cur)));
    notes.push_back("SOM recomputed from the new SAM: " + big(som, cur));
  }
  // Has to follow the changes above, because method_of builds its text from the methods and SOM
  // fields now in the document.
  doc.d->set("method", method_of(doc));
  doc.d->set("generated", vove::Val(vove::date_iso(day)));
  doc.d->set("created_by", vove::Val("zave-direve"));
  return notes;
}

// Builds one line such as "top-down TAM, bottom-up SAM, SOM 5% of SAM in 3 years". Levels without
// a stored method are left out.
vove::Val method_of(const vove::Val& doc) {
  std::vector<std::string> parts;
  const vove::Val methods = vove::get(doc, "methods");
  for (const char* key : {"tam", "sam"}) {
    if (!vove::truthy(methods)) break;
    const vove::Val entry = vove::get(methods, key);
    if (vove::truthy(entry)) parts.push_back(vove::pystr(entry) + " " + vove::upper(key));
  }
  const vove::Val som = vove::get(doc, "som"), pct = vove::get(doc, "som_share_pct");
  // The SOM part needs both the amount and its share, and it reads the years that cmd_som stores
  // with them.
  if (!som.is_none() && !pct.is_none())
    parts.push_back("SOM " + pct_text(share_of_pct(pct)) + " of SAM in " +
                    seed::int_of(vove::get(doc, "som_years")).str() + " years");
  // A none value, not empty text, marks that nothing is sized; report then leaves the method out
  // of its header.
  if (parts.empty()) return vove::Val();
  return vove::Val(vove::join(parts, ", "));
}

}  // namespace vevazizov::seed_market
