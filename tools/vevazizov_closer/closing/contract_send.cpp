// The contract writer's later steps: printing the agreement to PDF with a
// headless Chrome or Chromium found on PATH, recording its sending after the
// user's yes, and marking the deal won when it is signed.
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/datetime.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/net.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/urllib.h"
#include "tools/vevazizov_closer/closer.h"
#include "tools/vevazizov_closer/closing/closing.h"

namespace vevazizov::closer_contract {

using closer::at;
using closer::g;
using vove::Val;

namespace {

constexpr int CHROME_SECONDS = 60;

// A PDF left by an earlier run is moved aside while Chrome prints, so that
// "written" means this run wrote it (timestamps cannot tell: two runs can fall
// in one tick of the file clock). It comes back when nothing new was written.
struct OldPdf {
  std::string path, aside;
  bool moved = false;
  explicit OldPdf(const std::string& pdf) : path(pdf), aside(pdf + ".old-" + std::to_string(getpid())) {
    struct stat st {};
    moved = lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && rename(path.c_str(), aside.c_str()) == 0;
  }
  // Called once the run is over: keeps the new PDF, or puts the old one back.
  bool settle() {
    struct stat st {};
    const bool written = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (moved) {
      if (written)
        unlink(aside.c_str());
      else
        rename(aside.c_str(), path.c_str());
      moved = false;
    }
    return written;
  }
  // A run that failed keeps the old PDF, over whatever it left half-written.
  ~OldPdf() {
    if (moved) rename(aside.c_str(), path.c_str());
  }
};

}  // namespace

std::string chrome() {
  for (const char* name : {"google-chrome", "chromium", "chromium-browser", "chrome"}) {
    const std::string found = closer::which_exe(name);
    if (!found.empty()) return found;
  }
  const char* const MAC = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";
  struct stat st {};
  if (lstat(MAC, &st) == 0) return MAC;
  return "";
}

std::string list_repr(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const std::string& w : words) quoted.push_back(vove::str_repr(w));
  return "[" + vove::join(quoted, ", ") + "]";
}

int cmd_pdf(const Val& pipeline, const Val& deal) {
  const Paths paths = paths_for(pipeline, deal);
  const std::string exe = chrome();
  if (exe.empty()) {
    vove::print(vove::control_escape_text("No Chrome found. Open " + paths.html + " and Print > Save as PDF."));
    return 1;
  }
  // The page's path is percent-encoded: a "#", "?" or "%" in a folder name
  // would otherwise end the file URL early and Chrome would print nothing.
  const std::vector<std::string> command = {exe,
                                            "--headless",
                                            "--disable-gpu",
                                            "--no-pdf-header-footer",
                                            "--print-to-pdf=" + closer::abspath(paths.pdf),
                                            "file://" + vove::urlp::quote(closer::abspath(paths.html), "/")};
  OldPdf old(closer::abspath(paths.pdf));
  const vevazizov::CmdResult r = vevazizov::run_cmd(command, CHROME_SECONDS);
  if (r.rc == -1)
    throw ContractError("Command '" + list_repr(command) + "' timed out after " + std::to_string(CHROME_SECONDS) +
                        " seconds");
  if (r.rc != 0)
    throw ContractError("Command '" + list_repr(command) + "' returned non-zero exit status " + std::to_string(r.rc) +
                        ".");
  // Chrome ends with 0 even when the page could not be loaded and nothing was
  // printed; an old PDF from an earlier run must not pass for the new one.
  if (!old.settle())
    throw ContractError("Chrome wrote no PDF. Check that " + paths.html + " exists (contract.py draft), or open it and "
                        "Print > Save as PDF.");
  vove::print(vove::control_escape_text("Wrote " + paths.pdf));
  return 0;
}

std::pair<bool, std::string> record(Val& pipeline, const std::string& deal_id, const Val& approval,
                                    const std::string& when) {
  const auto [yes, why] = closer::parse_yes(approval);
  if (!yes) return {false, "Not recorded: " + why + "."};
  std::optional<Val> deal = closer::find(at(pipeline, "deals"), deal_id);
  if (!deal) return {false, "No deal " + deal_id};
  const Paths paths = paths_for(pipeline, *deal);
  if (!vove::exists(paths.md)) return {false, "Not recorded: no agreement drafted for " + deal_id + " yet."};
  const Val contact = closer::contact_of(pipeline, *deal);
  // A sending is only logged to someone who may still be written to.
  const std::string stop = closing::stop_reason(pipeline, contact);
  if (!stop.empty()) return {false, "Not recorded: " + stop + "."};
  const std::string attachment = vove::exists(paths.pdf) ? paths.pdf : paths.html;
  closer::add_activity(pipeline,
                       {{"date", Val(when)},
                        {"contact_id", at(contact, "id")},
                        {"deal_id", Val(deal_id)},
                        {"channel", Val("email")},
                        {"type", Val("contract")},
                        {"direction", Val("out")},
                        {"subject", Val(closing::one_line("Your agreement with " +
                                                          vove::pystr(g(at(pipeline, "me"), "company", Val()))))},
                        {"text", Val("Agreement sent")},
                        {"approval", approval},
                        {"attachment", Val(attachment)}});
  deal->d->set("stage", Val("contract-sent"));
  if (!vove::truthy(g(*deal, "close_date", Val())))
    deal->d->set("close_date", Val(vove::date_iso(closer::date_fromiso(vove::cpslice(when, 0, 10)) + 7)));
  deal->d->set("next_step", Val(closer::first_name(contact) + " signs the agreement"));
  return {true, "Logged: agreement sent to " + vove::pystr(at(contact, "name")) + ". Deal is contract-sent."};
}

int cmd_record(Val& pipeline, const Val& a, const std::string& file) {
  const auto [ok, message] = record(pipeline, vove::S(a, "deal"), vove::get(a, "approval"), vove::S(a, "at"));
  if (ok) closer::save(pipeline, file);
  vove::print(vove::control_escape_text(message));
  return ok ? 0 : 1;
}

int cmd_signed(Val& pipeline, const Val& a, const std::string& file) {
  const std::int64_t today = closer::today_arg(vove::get(a, "today"));
  const Val deal = closer::move(pipeline, vove::S(a, "deal"), "won", today, Val(), Val("Kickoff"));
  // The message is made before the save, so a deal without a title fails
  // before it is marked won rather than after.
  const std::string message = vove::pystr(at(deal, "title")) + " is won.";
  closer::save(pipeline, file);
  vove::print(vove::control_escape_text(message));
  return 0;
}

}  // namespace vevazizov::closer_contract
