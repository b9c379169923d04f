// riru-didi/deck: the command line of the pitch deck, and its build, outline
// and lint commands.
#include "runtime/argparse.h"
#include "runtime/files.h"
#include "runtime/json.h"
#include "runtime/out.h"
#include "runtime/text.h"
#include "runtime/tool.h"
#include "tools/vevazizov_seed/deck/deck.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_deck {

// Runs the deck's three commands. main declares the options, parses them once and hands the chosen
// command to seed::run_command. Each command then takes the same path: load reads the plan and its
// companion files, and build_slides turns the plan into slides. From there cmd_build renders and
// writes a page, cmd_outline prints the slide texts, and cmd_lint reports rule breaches. Page,
// outline and lint all work from the output of build_slides, so a change there shows up in all
// three.
int cmd_build(const vove::Val& args) {
  const Loaded in = load(args);
  const std::map<std::string, std::string> options = {
      {"brand", vove::S(args, "brand")}, {"ink", vove::S(args, "ink")}, {"accent", vove::S(args, "accent")}};
  const Brand brand = brand_of(in.plan, options);
  const std::vector<Slide> slides = build_slides(in.plan);
  const std::string page = render(in.plan, slides, brand);
  const std::string out_opt = vove::S(args, "out");
  // A given --out wins outright and --dir then plays no part in the target path; an empty --out
  // counts as not given.
  const std::string path = out_opt.empty() ? seed::join_path(vove::S(args, "dir"), "deck.html") : out_opt;
  // Both slash styles count as separators. "out/deck.html" yields the folder "out", "/deck.html"
  // has its separator at 0 and keeps "/" itself, and a bare "deck.html" has no folder to create.
  const size_t sep = path.find_last_of("/\\");
  if (sep != std::string::npos) {
    const std::string folder = sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
    if (!folder.empty()) vove::makedirs(folder);
  }
  // The page is written whole beside the old one and renamed over it, so a
  // failed write never leaves a half deck.
  vove::write_replace(path, page);
  // Lint runs after the page is on disk and its findings only go into the message, so a build with
  // issues still writes the deck and returns 0.
  const std::vector<std::string> issues = lint(in.plan, slides, in.files);
  // Rounds up to whole KB: 1024 bytes give 1 and 1025 give 2.
  const size_t kb = (page.size() + 1023) / 1024;
  std::string text = "Wrote " + path + ": " + std::to_string(slides.size()) + " slides, " + std::to_string(kb) +
                     " KB, one self-contained file.\n"
                     "Open it in a browser: the arrow keys move, P prints. Print > Save as PDF gives one slide a "
                     "page.\n";
  if (issues.empty()) {
    text += "Lint: clean (35 words or fewer a slide, one idea a slide, the numbers trace to your files).\n";
  } else {
    text += "The lint found " + std::to_string(issues.size()) + " thing" + (issues.size() == 1 ? "" : "s") +
            " to fix:\n";
    for (const std::string& i : issues) text += "  - " + i + "\n";
  }
  text += "Next: /veve-rizuv drills the questions this deck invites; /reda-dezede attaches it to the outreach.\n";
  vove::out(vove::control_escape_text(text));
  return 0;
}

int cmd_outline(const vove::Val& args) {
  const Loaded in = load(args);
  const std::vector<Slide> slides = build_slides(in.plan);
  vove::DumpOpts o;
  o.indent = 2;
  if (vove::B(args, "json")) {
    vove::Val list = vove::Val::list();
    for (const Slide& s : slides) {
      // The same vector supplies both the body and the word count, so the two fields cannot
      // disagree.
      const std::vector<std::string> body = body_texts(s);
      list.l->push_back(seed::obj({{"n", vove::Val(s.number)},
                                   {"key", vove::Val(s.key)},
                                   {"title", vove::Val(s.title)},
                                   {"body", str_list(body)},
                                   {"words", vove::Val(words(body))},
                                   {"foot", vove::Val(s.foot)}}));
    }
    vove::out(vove::dumps(list, o) + "\n");
    return 0;
  }
  const vove::Val startup = vove::orv(pget(in.plan, "startup"), vove::Val::dict());
  const std::string name = vove::pystr(vove::orv(pget(startup, "name"), vove::Val("Your startup")));
  std::string text = name + ": pitch deck outline (" + std::to_string(slides.size()) + " slides)\n";
  for (const Slide& s : slides) {
    const std::vector<std::string> body = body_texts(s);
    const std::string joined = vove::join(body, " | ");
    // Numbers and word counts are padded to two places so that slide 10 lines up with slides 1 to
    // 9.
    text += vove::rjust(std::to_string(s.number), 2) + ". " + vove::ljust(s.title, 16) + " " +
            vove::rjust(std::to_string(words(body)), 2) + " words  " + (joined.empty() ? "(empty)" : joined) + "\n";
  }
  vove::out(vove::control_escape_text(text));
  return 0;
}

int cmd_lint(const vove::Val& args) {
  const Loaded in = load(args);
  const std::vector<Slide> slides = build_slides(in.plan);
  const std::vector<std::string> issues = lint(in.plan, slides, in.files);
  if (vove::B(args, "json")) {
    vove::Val per = vove::Val::dict();
    // Counts are stored under the slide key, not its number, so slide keys must be unique for each
    // slide to keep its own count.
    for (const Slide& s : slides) per.d->set(s.key, vove::Val(words(body_texts(s))));
    vove::DumpOpts o;
    o.indent = 2;
    vove::out(vove::dumps(seed::obj({{"ok", vove::Val(issues.empty())}, {"issues", str_list(issues)}, {"words", per}}),
                          o) +
              "\n");
  } else if (issues.empty()) {
    long long most = 0;
    for (const Slide& s : slides) most = std::max(most, words(body_texts(s)));
    vove::out(vove::control_escape_text("Lint: clean. " + std::to_string(slides.size()) + " slides, the most words on one is " +
              std::to_string(most) + ".\n"));
  } else {
    std::string text;
    for (const std::string& i : issues) text += "  - " + i + "\n";
    vove::out(vove::control_escape_text(text));
  }
  // Unlike build, lint turns findings into a non-zero result, in JSON mode as well as in text
  // mode, so a script can test it.
  return issues.empty() ? 0 : 1;
}

int main(const std::vector<std::string>& argv) {
  vove::Parser parser;
  parser.prog = "deck.py";
  parser.description = "Zired Erez Ezodadad (riru-didi): the plan, as a 10-slide deck.";
  parser.has_subcommand = true;
  parser.subcommand_required = false;
  parser.subcommand_dest = "cmd";
  parser.opt({"--dir"}).def("seed").help = "the seed/ folder (default ./seed)";
  vove::Arg& plan = parser.opt({"--plan"});
  plan.metavar = "PATH";
  plan.help = "default <dir>/plan.json";
  // --dir and --plan may also follow the command; given there they win.
  auto shared = [](vove::Parser& p) {
    // The options exist on the main parser too. With no default here, a command that omits them
    // keeps the earlier value: "--dir a build" uses a, while "--dir a build --dir b" uses b.
    p.opt({"--dir"}).no_default = true;
    vove::Arg& a = p.opt({"--plan"});
    a.metavar = "PATH";
    a.no_default = true;
  };
  vove::Parser& build = parser.sub("build");
  build.help = "write seed/deck.html";
  vove::Arg& out = build.opt({"--out"});
  out.metavar = "PATH";
  out.help = "default <dir>/deck.html";
  build.opt({"--brand"}).help = "#RRGGBB (default plan.json brand.brand)";
  build.opt({"--ink"}).help = "#RRGGBB (default plan.json brand.ink)";
  build.opt({"--accent"}).help = "#RRGGBB (default plan.json brand.accent)";
  shared(build);
  vove::Parser& outline = parser.sub("outline");
  outline.help = "print what each slide says";
  outline.opt({"--json"}).store_true();
  shared(outline);
  vove::Parser& lint_p = parser.sub("lint");
  lint_p.help = "check the deck against the rules";
  lint_p.opt({"--json"}).store_true();
  shared(lint_p);

  const vove::Val args = vove::parse_args(parser, argv);
  return seed::run_command<DeckError>(parser, args, "deck.py: ", [&](const std::string& cmd) {
    if (cmd == "outline") return cmd_outline(args);
    if (cmd == "build") return cmd_build(args);
    // Lint is the fall-through for every name not matched above. A new subcommand needs its own
    // test before this line, or it would run lint.
    return cmd_lint(args);
  });
}

VEVAZIZOV_REG(deck_reg, "riru-didi/deck", main);

}  // namespace vevazizov::seed_deck
