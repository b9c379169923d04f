// Usage lines and help text: the width from COLUMNS, usage packing, the help
// column, sections, paragraphs and the placeholders in help lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argparse_capture.h"
#include "runtime/argparse.h"

namespace {

using Strings = std::vector<std::string>;

// The help text is built while cols is alive, so the layout reads the COLUMNS given here, and the
// old value is back once the function returns. A null columns unsets the variable. norm turns the
// parser into the prepared form that the layout functions take, adding -h on the way.
std::string help_of(vove::Parser& p, const char* columns) {
  zt_ap::Columns cols(columns);
  return vove::ap::help_text(vove::ap::norm(p, p.prog));
}

// Same steps as help_of, but only the usage block, for tests about how it wraps.
std::string usage_of(vove::Parser& p, const char* columns) {
  zt_ap::Columns cols(columns);
  return vove::ap::usage(vove::ap::norm(p, p.prog));
}

// The usable width is COLUMNS less 2, so 100 gives 98. Unset, empty, zero, negative and
// non-numeric values count as 80 and give 78. Leading blanks, a plus sign and trailing letters are
// accepted: " 50x" gives 48. The result stays at 11 or more, so 13 and 1 both give 11, and a
// number too large to hold is capped instead of wrapping round.
TEST(ArgparseHelp, WidthFromColumns) {
  struct Case {
    const char* columns;
    int width;
  } cases[] = {
      {nullptr, 78}, {"", 78},    {"0", 78},     {"-5", 78},   {"abc", 78}, {"1", 11},   {"13", 11},
      {"14", 12},    {"100", 98}, {" 50x", 48},  {"+60", 58},  {"\t40", 38}, {"99999999999999999999", 1073741821},
  };
  for (const auto& c : cases) {
    zt_ap::Columns cols(c.columns);
    EXPECT_EQ(vove::ap::width(), c.width) << (c.columns ? c.columns : "(unset)");
  }
}

TEST(ArgparseHelp, OnlyTheHelpOption) {
  vove::Parser p;
  p.prog = "t";
  // The parser declares nothing, so the whole options section comes from the -h that norm adds.
  // Its help starts at column 14: indent 2, ten characters of flags, a gap of 2.
  EXPECT_EQ(help_of(p, nullptr), "usage: t [-h]\n\noptions:\n  -h, --help  show this help message and exit\n");
  EXPECT_EQ(usage_of(p, "20"), "usage: t [-h]\n");
}

TEST(ArgparseHelp, UsageWrapping) {
  vove::Parser p;
  p.prog = "tool.py";
  for (const char* f : {"--alpha", "--beta", "--gamma", "--delta"}) p.opt({f});
  p.opt({"-v"}).store_true();
  p.pos("files").nargs = "+";
  p.pos("out");
  // 40 columns leave 38. Continuation lines are indented by 15, the length of "usage: tool.py ".
  // The first line reaches 35 with --alpha, and " [--beta BETA]" would make it 49, so it breaks
  // there. The positionals start a new line once the usage wraps.
  EXPECT_EQ(usage_of(p, "40"),
            "usage: tool.py [-h] [--alpha ALPHA]\n"
            "               [--beta BETA]\n"
            "               [--gamma GAMMA]\n"
            "               [--delta DELTA] [-v]\n"
            "               files [files ...] out\n");
  EXPECT_EQ(usage_of(p, "200"),
            "usage: tool.py [-h] [--alpha ALPHA] [--beta BETA] [--gamma GAMMA] [--delta DELTA] [-v] files "
            "[files ...] out\n");

  // A long program name stands alone; options and positionals then get
  // line groups of their own when they do not fit on one line together.
  vove::Parser l;
  l.prog = "a-very-long-program-name.py";
  for (const char* f : {"--alpha", "--beta", "--gamma"}) l.opt({f});
  l.pos("files").nargs = "+";
  l.pos("out");
  // The indent is now 7, the length of "usage: ", as the name has a line to itself. With --beta
  // the first option line would reach 41, over the 38 allowed; --beta and --gamma together take
  // 36.
  EXPECT_EQ(usage_of(l, "40"),
            "usage: a-very-long-program-name.py\n"
            "       [-h] [--alpha ALPHA]\n"
            "       [--beta BETA] [--gamma GAMMA]\n"
            "       files [files ...] out\n");
  vove::Parser s;
  s.prog = "a-very-long-program-name.py";
  s.opt({"-q"}).store_true();
  s.pos("src");
  // Here options and positionals share a line, as the indent of 7 and the 13 characters of "[-h]
  // [-q] src" come to 20.
  EXPECT_EQ(usage_of(s, "40"), "usage: a-very-long-program-name.py\n       [-h] [-q] src\n");

  // Only positionals, and nothing at all beside the program name.
  vove::Parser pos_only;
  pos_only.prog = "a-long-name";
  for (const char* n : {"first", "second", "third", "fourth"}) pos_only.pos(n);
  vove::ap::P prep = vove::ap::norm(pos_only, pos_only.prog);
  // The second argument picks the half of the usage: true for the option pieces, here only the
  // added -h, false for the positionals.
  EXPECT_EQ(vove::ap::usage_parts(prep, true), Strings{"[-h]"});
  EXPECT_EQ(vove::ap::usage_parts(prep, false), (Strings{"first", "second", "third", "fourth"}));
}

TEST(ArgparseHelp, PiecesStayWhole) {
  // A required option and a group keep flag and value together when the
  // usage wraps (Python would break them apart).
  vove::Parser p;
  p.prog = "tool.py";
  p.opt({"--input-file"}).required = true;
  p.opt({"--out"});
  // A required option has no brackets, so its flag and value are two bare words that a plain split
  // at spaces could separate. After "[-h] " the pair would end at 43, past 38, so it moves down as
  // one piece.
  EXPECT_EQ(usage_of(p, "40"),
            "usage: tool.py [-h]\n"
            "               --input-file INPUT_FILE\n"
            "               [--out OUT]\n");
  // Usage lengths are bytes: this one fits in code points but not in bytes.
  vove::Parser u;
  u.prog = "t";
  // Width is 28 here. On one line the usage would be exactly 28 code points, but each É takes two
  // bytes in UTF-8, which makes 36 bytes and forces the break.
  vove::Arg& x = u.opt({"--x"});
  x.metavar = "ÉÉÉÉÉÉÉÉ";
  x.metavar_set = true;
  EXPECT_EQ(usage_of(u, "30"), "usage: t [-h]\n         [--x ÉÉÉÉÉÉÉÉ]\n");
}

TEST(ArgparseHelp, FullLayout) {
  vove::Parser p;
  p.prog = "t";
  // Expected in the output: runs of blanks and the newline become single spaces, %(prog)s becomes
  // t and %% becomes one percent sign.
  p.description = "Count the  lines\nof %(prog)s files; 100%% sure.";
  p.epilog = "See also: wc.";
  vove::Arg& n = p.opt({"-n", "--number-of-lines"});
  n.metavar = "N";
  n.metavar_set = true;
  n.help = "how many lines to show, (default: %(default)s)";
  p.opt({"--flag"}).store_true().help = "a flag, default %(default)s";
  // Help made only of blanks is not the same as no help: the --blank line is padded to the help
  // column with nothing after it, while --none ends right after its metavar.
  p.opt({"--blank"}).help = "   ";
  p.opt({"--spaced"}).help = "first   line\n\tsecond line with  more words to wrap around the edge";
  p.opt({"--none"});
  p.pos("path").help = "where";
  // The help column stops at 24 however long the flags are, so the -n entry, which is longer, puts
  // its help on the next line. With a width of 58 the help text has 34 columns: "how many lines to
  // show, (default:" takes 33 and "None)" wraps. The usage shows only the first flag of -n, the
  // options section both.
  EXPECT_EQ(help_of(p, "60"),
            "usage: t [-h] [-n N] [--flag] [--blank BLANK]\n"
            "         [--spaced SPACED] [--none NONE]\n"
            "         path\n"
            "\n"
            "Count the lines of t files; 100% sure.\n"
            "\n"
            "positional arguments:\n"
            "  path                  where\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  -n N, --number-of-lines N\n"
            "                        how many lines to show, (default:\n"
            "                        None)\n"
            "  --flag                a flag, default False\n"
            "  --blank BLANK         \n"
            "  --spaced SPACED       first line second line with more\n"
            "                        words to wrap around the edge\n"
            "  --none NONE\n"
            "\n"
            "See also: wc.\n");
}

TEST(ArgparseHelp, Groups) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"-x"});
  p.opt({"-a"}).store_true();
  vove::Arg& b = p.opt({"-b"});
  b.metavar = "B";
  b.metavar_set = true;
  p.opt({"--on"}).store_true();
  p.opt({"--off"}).store_true();
  // The first field makes a group required, which gives parentheses in place of square brackets.
  // Members are listed by dest, not by flag. The options section still lists each member on its
  // own line.
  p.groups.push_back({true, {"a", "b"}});
  p.groups.push_back({false, {"on", "off"}});
  EXPECT_EQ(help_of(p, "80"),
            "usage: t [-h] [-x X] (-a | -b B) [--on | --off]\n\noptions:\n  -h, --help  show this help message and exit\n"
            "  -x X\n  -a\n  -b B\n  --on\n  --off\n");

  // The group stands where its first member comes, members in action order;
  // one member alone keeps its brackets.
  vove::Parser q;
  q.prog = "t";
  q.opt({"--late"}).store_true();
  q.opt({"-y"});
  q.opt({"--early"}).store_true();
  q.opt({"--solo"}).store_true();
  // The names are given in the opposite order to the opt calls on purpose: the usage must still
  // print --late before --early, and before -y.
  q.groups.push_back({false, {"early", "late"}});
  q.groups.push_back({true, {"solo"}});
  EXPECT_EQ(usage_of(q, "80"), "usage: t [-h] [--late | --early] [-y Y] (--solo)\n");
}

TEST(ArgparseHelp, Subcommands) {
  vove::Parser p;
  p.prog = "t";
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  p.subcommand_help = "what to do";
  p.sub("a").help = "first";
  // Without help, b is left out of the indented list but still appears in {a,b,c}.
  p.sub("b");
  p.sub("c").help = "third one";
  EXPECT_EQ(help_of(p, "80"),
            "usage: t [-h] {a,b,c} ...\n\npositional arguments:\n  {a,b,c}     what to do\n    a         first\n"
            "    c         third one\n\noptions:\n  -h, --help  show this help message and exit\n");
  // norm puts the subcommand last, so acts.back() is its action. metavar gives the bare name list,
  // and fmt_args adds the dots for the words that follow.
  vove::ap::P prep = vove::ap::norm(p, "t");
  EXPECT_EQ(vove::ap::metavar(prep.acts.back()), "{a,b,c}");
  EXPECT_EQ(vove::ap::fmt_args(prep.acts.back()), "{a,b,c} ...");
  EXPECT_EQ(vove::ap::sub_names(p), (Strings{"a", "b", "c"}));

  // A listed subcommand counts with its own indentation when the column is
  // chosen: 4 + 11 here, so the help starts at 17.
  vove::Parser q;
  q.prog = "t";
  q.has_subcommand = true;
  // A metavar replaces the list of names in both the usage and the help. No help is set for the
  // subcommand itself, so CMD stands alone on its line.
  q.subcommand_metavar = "CMD";
  q.sub("a-long-name").help = "does it";
  EXPECT_EQ(help_of(q, "80"),
            "usage: t [-h] CMD ...\n\npositional arguments:\n  CMD\n    a-long-name  does it\n\noptions:\n"
            "  -h, --help     show this help message and exit\n");
}

TEST(ArgparseHelp, Paragraphs) {
  vove::Parser p;
  p.prog = "t";
  // The text has no %(prog)s, so it is not expanded at all and the doubled percent sign stays,
  // unlike the description in FullLayout.
  p.description = "no prog here: 100%% sure";
  EXPECT_EQ(help_of(p, "80"),
            "usage: t [-h]\n\nno prog here: 100%% sure\n\noptions:\n  -h, --help  show this help message and exit\n");
  vove::Parser r;
  r.prog = "t";
  // raw keeps line breaks and runs of blanks in both description and epilog.
  r.raw = true;
  r.description = "  keep\n    this   as is";
  r.epilog = "e1\n  e2";
  EXPECT_EQ(help_of(r, "80"),
            "usage: t [-h]\n\n  keep\n    this   as is\n\noptions:\n  -h, --help  show this help message and exit\n\n"
            "e1\n  e2\n");
  vove::Parser w;
  w.prog = "t";
  w.description = "A description long enough that it has to be wrapped at forty columns.";
  // Of the 38 usable columns the first description line takes 37. The help text of -h has 24 left
  // beside its column, so "and exit" goes to a second line under it.
  EXPECT_EQ(help_of(w, "40"),
            "usage: t [-h]\n\nA description long enough that it has\nto be wrapped at forty columns.\n\noptions:\n"
            "  -h, --help  show this help message\n              and exit\n");
}

TEST(ArgparseHelp, FixedLinesHiddenArgumentsAndCodePoints) {
  vove::Parser p;
  p.prog = "t";
  vove::Arg& v = p.opt({"--version"});
  // The version action takes no value, so no metavar is shown, and it brings its own help line
  // when none is set.
  v.action = "version";
  v.version = "1";
  // Hidden and suppressed arguments both vanish from the usage and from the options section.
  p.opt({"--hid"}).hidden = true;
  p.opt({"--gone"}).suppressed = true;
  // The help column is counted in code points, unlike usage lengths: "  --café ÉTÉ" counts as 12
  // and lines up with "  -h, --help", though it is 15 bytes long.
  vove::Arg& c = p.opt({"--café"});
  c.metavar = "ÉTÉ";
  c.metavar_set = true;
  c.help = "non-ASCII names";
  EXPECT_EQ(help_of(p, "80"),
            "usage: t [-h] [--version] [--café ÉTÉ]\n\noptions:\n  -h, --help  show this help message and exit\n"
            "  --version   show program's version number and exit\n  --café ÉTÉ  non-ASCII names\n");
}

TEST(ArgparseHelp, MetavarsAndPlaceholders) {
  vove::Parser p;
  p.prog = "t";
  p.opt({"--out-dir"});
  // Upper-casing may lengthen a name: ß becomes SS.
  p.opt({"--straße"});
  vove::Arg& c = p.opt({"--color"});
  c.choices = {"red", "blue"};
  vove::Arg& e = p.opt({"--empty"});
  // metavar_set with an empty metavar is a real choice and prints nothing, instead of falling back
  // to the upper-cased dest.
  e.metavar_set = true;
  p.opt({"--q"}).nargs = "?";
  p.opt({"--s"}).nargs = "*";
  p.opt({"--p"}).nargs = "+";
  p.opt({"--three"}).nargs = "3";
  p.pos("file-name");
  vove::ap::P prep = vove::ap::norm(p, "t");
  Strings got;
  // Starts at 1 because acts[0] is the added -h. An option's metavar comes from its dest, so
  // --out-dir gives OUT_DIR; a positional keeps its name as written, dash and case included.
  for (size_t k = 1; k < prep.acts.size(); ++k) got.push_back(vove::ap::fmt_args(prep.acts[k]));
  EXPECT_EQ(got, (Strings{"OUT_DIR", "STRASSE", "{red,blue}", "", "[Q]", "[S ...]", "P [P ...]", "THREE THREE THREE",
                          "file-name"}));
  EXPECT_EQ(vove::ap::name_of(prep.acts[0]), "-h/--help");
  EXPECT_EQ(vove::ap::name_of(prep.acts.back()), "file-name");
}

}  // namespace
