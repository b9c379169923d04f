// A complete small tool in the shape every built-in tool has: a command line
// with subcommands, a state file in JSON written whole, printed output, one
// error class and the registration line at the bottom. It is built into the
// test probe only (registered as "probe/notes"), never into the product; the
// runtime guide (runtime/README.md) walks through it.
#include <string>
#include <vector>

#include "runtime/argparse.h"
#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "runtime/val.h"

namespace vevazizov::notes_example {

using vove::Val;

// The tool's one error class; the runner reports it as
// "probe/notes: NotesError: <message>" and exits with 1.
struct NotesError : vove::PyErr {
  explicit NotesError(const std::string& message) : vove::PyErr("NotesError", message) {}
};

std::vector<std::string> texts(const Val& list) {
  std::vector<std::string> out;
  for (const Val& v : vove::iter(list)) out.push_back(vove::pystr(v));
  return out;
}

Val load(const std::string& path) {
  if (!vove::exists(path)) return Val::list();
  Val notes = vove::loads(vove::read_text_utf8(path));
  if (!notes.is_list()) throw NotesError(path + " does not hold a list of notes");
  return notes;
}

// Written whole to a temporary file and then renamed over the old one, so
// that a full disk or a crash never leaves half a file behind.
void save(const std::string& path, const Val& notes) {
  vove::DumpOpts opts;
  opts.indent = 2;
  opts.ensure_ascii = false;  // keep non-ASCII text readable in the file
  std::string tmp = path + ".tmp";
  vove::write_text(tmp, vove::dumps(notes, opts) + "\n");
  vove::os_replace(tmp, path);
}

int cmd_add(const Val& a) {
  std::string path = vove::S(a, "file");
  Val notes = load(path);
  Val tags = vove::orv(vove::get(a, "tag"), Val::list());
  notes.l->push_back(vove::obj({{"text", vove::join(texts(vove::get(a, "text")), " ")},
                                {"tags", tags},
                                {"priority", vove::get(a, "priority")}}));
  save(path, notes);
  vove::print("added note " + std::to_string(notes.l->size()));
  return 0;
}

int cmd_list(const Val& a) {
  std::string tag = vove::S(a, "tag");
  std::vector<Val> shown;
  for (const Val& note : vove::iter(load(vove::S(a, "file")))) {
    std::vector<std::string> tags = texts(vove::get(note, "tags", Val::list()));
    bool tagged = false;
    for (const auto& t : tags) tagged |= t == tag;
    if (tag.empty() || tagged) shown.push_back(note);
  }
  if (vove::B(a, "json")) {
    vove::DumpOpts opts;
    opts.indent = 2;
    vove::print(vove::dumps(Val::list(shown), opts));
    return 0;
  }
  if (shown.empty()) vove::print("no notes");
  for (size_t k = 0; k < shown.size(); ++k) {
    std::vector<std::string> tags = texts(vove::get(shown[k], "tags", Val::list()));
    std::string line = std::to_string(k + 1) + ". [" + vove::S(shown[k], "priority") + "] " + vove::S(shown[k], "text");
    if (!tags.empty()) line += "  #" + vove::join(tags, " #");
    vove::print(line);
  }
  return 0;
}

int main(const std::vector<std::string>& args) {
  vove::Parser p;
  p.prog = "notes.py";
  p.description = "Keep a short list of notes in a JSON file.";
  p.opt({"-f", "--file"}).def("notes.json").help = "the notes file (default: %(default)s)";
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  p.subcommand_metavar = "command";

  vove::Parser& add = p.sub("add", "Add a note at the end of the list.");
  add.help = "add a note";
  add.pos("text").nargs = "+";
  vove::Arg& tag = add.opt({"-t", "--tag"});
  tag.action = "append";
  tag.help = "a tag for the note; may be given more than once";
  vove::Arg& priority = add.opt({"-p", "--priority"}).def(2);
  priority.type = "int";
  priority.choices = {"1", "2", "3"};
  priority.help = "1 is the most urgent (default: %(default)s)";

  vove::Parser& list = p.sub("list", "List the notes, oldest first.");
  list.help = "list the notes";
  list.opt({"--tag"}).help = "only the notes with this tag";
  list.opt({"--json"}).store_true().help = "print the notes as JSON";

  Val a = vove::parse_args(p, args);
  // A check of the tool's own reads like any other usage error.
  if (vove::S(a, "file").empty()) vove::ap::fail(vove::ap::norm(p, p.prog), "argument -f/--file: expected a file name");
  std::string cmd = vove::S(a, "cmd");
  return cmd == "add" ? cmd_add(a) : cmd_list(a);
}

}  // namespace vevazizov::notes_example

VEVAZIZOV_REG(reg_notes, "probe/notes", vevazizov::notes_example::main);
