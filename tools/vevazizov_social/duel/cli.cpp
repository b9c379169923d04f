// The duel's command line and flow: every check that needs no network runs
// before the output file exists; the output is created exclusively before the
// one request is sent; a run that fails leaves no output file behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace vevazizov::duel {

namespace {

// The output file, created exclusively; removed again unless the whole
// record was written, and only when it is still the file this run made.
struct Reserved {
  std::string path;
  // A value of -1 means closed. The destructor and end() both test it, so the descriptor is closed
  // at most once.
  int fd = -1;
  // Set by save() after the last byte is written and cleared by end() when the close fails. It
  // alone decides whether the file stays.
  bool committed = false;
  // Identity of the created file, read from the open descriptor. remove_own() compares it with
  // what the path names later, so a file that has since taken its place is left alone.
  int64_t dev = 0;
  uint64_t ino = 0;

  explicit Reserved(const std::string& p) : path(p) {
    // O_EXCL makes the existence test and the creation one atomic step, so an existing file or
    // symlink gives EEXIST and is never truncated. Mode 0600 gives access to the owner only.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      // A throw from the constructor means the destructor does not run, so the file that was
      // already there is not unlinked.
      if (errno == EEXIST) throw DuelError("Output already exists; choose a new output path. Nothing was sent.");
      throw DuelError(
          "Output could not be created. Ensure its parent directory exists and is writable. Nothing was sent.");
    }
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      dev = static_cast<int64_t>(st.st_dev);
      ino = static_cast<uint64_t>(st.st_ino);
    }
  }
  // A copy would hold the same descriptor and path, and both objects would close and perhaps
  // unlink them.
  Reserved(const Reserved&) = delete;
  Reserved& operator=(const Reserved&) = delete;

  // Closes the file; false when the close failed (the file then counts as
  // not written).
  bool end() {
    if (fd < 0) return committed;
    // Some file systems report a failed write only at close, so the result can still withdraw
    // committed before the choice to remove.
    if (::close(fd) != 0) committed = false;
    fd = -1;
    if (!committed) remove_own();
    return committed;
  }
  void remove_own() {
    struct stat st;
    // lstat looks at the path itself: a symlink put there later is compared as a link, not as the
    // file it points to.
    if (::lstat(path.c_str(), &st) == 0 && static_cast<int64_t>(st.st_dev) == dev &&
        static_cast<uint64_t>(st.st_ino) == ino)
      ::unlink(path.c_str());
  }
  ~Reserved() {
    // Reached with an open descriptor when something throws between the reservation and end(),
    // such as fetch_critique() or save(). In those cases committed is still false, so end()
    // removes the file.
    if (fd >= 0) end();
  }
};

void save(Reserved& out, const vove::Val& record) {
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.ensure_ascii = false;
  std::string text = vove::dumps(record, opts) + "\n";
  // With ensure_ascii off, an unpaired surrogate would reach the file as raw bytes that are not
  // valid UTF-8. The bytes ED 9F (start of U+D7FF) pass, while ED A0 (start of U+D800) throw,
  // before anything is written.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) > 0x9F)
      throw SaveError{};
  size_t done = 0;
  while (done < text.size()) {
    // write() may take fewer bytes than asked. If 4096 of 5000 are accepted, done becomes 4096 and
    // the next call offers the other 904. A result of zero or less ends the save.
    ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
    if (n <= 0) throw SaveError{};
    done += static_cast<size_t>(n);
  }
  out.committed = true;
}

void build(vove::Parser& p) {
  p.prog = "duel";
  p.description =
      "Send a bounded Duel packet to an independent critic model: OpenAI, or any OpenAI-compatible endpoint set "
      "with DUEL_BASE_URL.";
  p.has_subcommand = true;
  p.subcommand_required = true;
  p.subcommand_dest = "command";
  vove::Parser& check = p.sub("check");
  check.help = "Report local configuration without networking";
  check.opt({"--model"}).help = "Override DUEL_MODEL";
  vove::Parser& crit = p.sub("critique");
  crit.help = "Request one bounded critique, or preview it";
  vove::Arg& packet = crit.opt({"--packet"});
  packet.required = true;
  packet.required_set = true;
  packet.help = "Input JSON packet";
  vove::Arg& output = crit.opt({"--output"});
  output.required = true;
  output.required_set = true;
  output.help = "New output JSON path; parent must exist";
  crit.opt({"--model"}).help = "Override DUEL_MODEL";
  // The default lies inside the range that critique() enforces; the bounds are tested there, not
  // by this declaration.
  vove::Arg& tokens = crit.opt({"--max-output-tokens"}).def(8192);
  tokens.type = "int";
  vove::Arg& timeout = crit.opt({"--timeout"}).def_float(120.0);
  timeout.type = "float";
  timeout.help = "Seconds, from 1 to 600";
  crit.opt({"--dry-run"}).store_true().help = "Save request envelope without a key or network";
}

// Returns 0 when a key is set or the endpoint is local, and 1 when the key is missing, so a script
// can test the exit status.
int check(const Endpoint& ep, const std::string& model) {
  std::string name = key_name(ep);
  const char* raw = std::getenv(name.c_str());
  bool configured = !vove::strip(raw ? raw : "").empty();
  // Called only for its checks: a key with a space inside throws here instead of being reported as
  // ready.
  if (configured) configured_key(ep);
  bool ready = configured || ep.is_local;
  vove::Val report = vove::obj({{"status", ready ? "ready" : "missing_key"},
                                {"api_key_configured", configured},
                                {"model", model},
                                {"endpoint", ep.url}});
  // The style is shown except for OpenAI with "responses". OpenAI with "chat", or another host
  // with either style, gets the extra field.
  if (!(ep.is_openai && ep.api_style == "responses")) report.d->set("api_style", vove::Val(ep.api_style));
  report.d->set("network_check", vove::Val(false));
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.terminal = true;  // printed: a bad byte of the model's name shown as U+FFFD
  vove::out(vove::dumps(report, opts) + "\n");
  return ready ? 0 : 1;
}

int critique(const vove::Val& args, const Endpoint& ep, const std::string& model) {
  vove::Val tokens = vove::get(args, "max_output_tokens");
  if (!(tokens.is_int() && tokens.s.empty() && tokens.i >= 1 && tokens.i <= 32768))
    throw DuelError("--max-output-tokens must be from 1 through 32768.");
  double timeout = vove::get(args, "timeout").num();
  // NaN compares false with both bounds and would pass the range test alone, so isfinite() is
  // needed.
  if (!std::isfinite(timeout) || timeout < 1.0 || timeout > 600.0)
    throw DuelError("--timeout must be a finite number from 1 through 600 seconds.");
  vove::Val packet = read_packet(vove::S(args, "packet"));
  // read_packet() has already required round to be present and from 1 to 3, so the pointer is not
  // null.
  vove::Val round = *packet.d->get("round");
  vove::Val body = build_request(packet, model, tokens.i, ep.api_style);
  bool dry = vove::B(args, "dry_run");
  // A dry run does not ask for the key, so a missing or malformed one cannot stop it.
  std::string key = dry ? "" : configured_key(ep);
  // Declared outside the block because the summary needs it after the output file has been closed
  // and kept.
  vove::Val record;
  {
    Reserved out(vove::S(args, "output"));
    if (dry) {
      record = vove::obj({{"status", "dry_run"},
                          {"round", round},
                          {"model", model},
                          {"request", vove::obj({{"method", "POST"}, {"url", ep.url}, {"body", body}})}});
    } else {
      record = fetch_critique(body, key, timeout, round, ep);
    }
    save(out, record);
    // A file whose close failed may not hold the record: it is removed and
    // the run reports the save as failed rather than as done.
    if (!out.end()) throw SaveError{};
  }
  vove::Val summary =
      vove::obj({{"status", g(record, "status", vove::Val())}, {"round", round}, {"model", g(record, "model", vove::Val())}});
  vove::DumpOpts shown;
  shown.terminal = true;  // printed, as the check's report is
  vove::out(vove::dumps(summary, shown) + "\n");
  return 0;
}

}  // namespace

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  build(p);
  vove::Val a = vove::parse_args(p, args);
  try {
    Endpoint ep = endpoint();
    std::string model = configured_model(vove::get(a, "model"), ep);
    // Endpoint and model are resolved before the commands part, so "check" fails on the same bad
    // URL or model name as "critique".
    if (vove::S(a, "command") == "check") return check(ep, model);
    return critique(a, ep, model);
  } catch (const DuelError& e) {
    vove::flush();
    vove::eprint(std::string("duel: ") + e.what());
    return 1;
  } catch (const SaveError&) {
    vove::flush();
    vove::eprint("duel: Could not save the output. A completed API request may have been billed; no automatic retry "
                 "was made.");
    return 1;
  }
}

}  // namespace vevazizov::duel
