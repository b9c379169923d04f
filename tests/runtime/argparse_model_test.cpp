// The argument model: destinations, setters, preparation, defaults, word
// classification and the nargs patterns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "argparse_capture.h"
#include "runtime/argparse.h"

namespace {

using vove::Val;
using Strings = std::vector<std::string>;

// The first flag with two dashes names the destination, wherever it stands; without one, the first
// short flag does. Leading dashes are dropped and inner ones become underscores, so -x with
// --long-name gives long_name.
TEST(ArgparseModel, OptionDestinations) {
  struct Case {
    Strings flags;
    std::string dest;
  } cases[] = {
      {{"-x", "--long-name"}, "long_name"}, {{"--a-b", "--c"}, "a_b"}, {{"-x"}, "x"},
      {{"---x"}, "x"},                     {{"-o", "--out-dir"}, "out_dir"}, {{"-n", "-m"}, "n"},
      {{"--dry-run-now"}, "dry_run_now"},
  };
  for (const auto& c : cases) {
    vove::Parser p;
    vove::Arg& a = p.opt(c.flags);
    EXPECT_EQ(a.dest, c.dest) << c.flags[0];
    EXPECT_EQ(a.flags, c.flags);
    EXPECT_EQ(a.action, "store");
    EXPECT_TRUE(a.def_val.is_none());
  }
  vove::Parser p;
  // A positional's name is taken as it is, dash included.
  EXPECT_EQ(p.pos("file-name").dest, "file-name");
}

// Callers keep the references that opt and sub return and fill them in later, so adding more
// arguments must not move the earlier ones. The 200 options and 50 subcommands are there to force
// growth; a container that relocates its elements would leave first and sub dangling.
TEST(ArgparseModel, ReferencesStayValidWhileBuilding) {
  vove::Parser p;
  vove::Arg& first = p.opt({"--first"});
  vove::Parser& sub = p.sub("one", "the first");
  for (int k = 0; k < 200; ++k) p.opt({std::string("--o").append(std::to_string(k))});
  for (int k = 0; k < 50; ++k) p.sub(std::string("s").append(std::to_string(k)));
  first.help = "still here";
  sub.help = "listed";
  EXPECT_EQ(p.args.front().help, "still here");
  EXPECT_EQ(p.subs.front().second.help, "listed");
  // The second argument of sub is the description; help, which decides whether the parent lists
  // the subcommand, is a separate field.
  EXPECT_EQ(p.subs.front().second.description, "the first");
  EXPECT_TRUE(p.subs.front().second.subcommand_required);
}

TEST(ArgparseModel, Setters) {
  vove::Parser p;
  // store_true fills in False only when no default has been given, so an earlier def(true)
  // survives it.
  EXPECT_TRUE(vove::truthy(p.opt({"-a"}).def(true).store_true().def_val));
  vove::Arg& b = p.opt({"-b"}).store_true();
  EXPECT_EQ(vove::repr(b.def_val), "False");
  // The False from store_true does not count as a default set by the caller; only def marks it so.
  EXPECT_FALSE(b.def_set);
  b.def(true);
  EXPECT_EQ(vove::repr(b.def_val), "True");
  EXPECT_TRUE(b.def_set);

  EXPECT_EQ(vove::repr(p.opt({"-c"}).def(5).def_val), "5");
  EXPECT_EQ(vove::repr(p.opt({"-d"}).def(5LL).def_val), "5");
  EXPECT_EQ(vove::repr(p.opt({"-e"}).def("txt").def_val), "'txt'");
  // def_float makes a float even from a whole number, where def would make an int: 2.0, not 2.
  EXPECT_EQ(vove::repr(p.opt({"-f"}).def_float(2).def_val), "2.0");
  EXPECT_EQ(vove::repr(p.opt({"-g"}).def(vove::strlist({"x"})).def_val), "['x']");
  vove::Arg& k = p.opt({"-k"}).cnst(Val(7));
  EXPECT_EQ(vove::repr(k.const_val), "7");
  EXPECT_FALSE(k.def_set);
}

// zero() tells whether an action takes no value from the command line. It goes by the action's
// name, and a name it does not know counts as taking one.
TEST(ArgparseModel, ZeroValueActions) {
  for (const char* act : {"help", "count", "store_true", "store_false", "store_const", "append_const", "version"}) {
    vove::Arg a;
    a.action = act;
    EXPECT_TRUE(a.zero()) << act;
  }
  for (const char* act : {"store", "append", "unknown"}) {
    vove::Arg a;
    a.action = act;
    EXPECT_FALSE(a.zero()) << act;
  }
}

TEST(ArgparseModel, PrepareAddsHelpAndSettlesPositionals) {
  vove::Parser empty;
  vove::ap::P e = vove::ap::norm(empty, "t");
  ASSERT_EQ(e.acts.size(), 1u);
  EXPECT_TRUE(e.acts[0].is_help);
  EXPECT_EQ(e.acts[0].flags, (Strings{"-h", "--help"}));
  EXPECT_EQ(e.acts[0].dest, "help");

  vove::Parser p;
  p.pos("one");
  p.pos("maybe").nargs = "?";
  p.pos("any").nargs = "*";
  p.pos("many").nargs = "+";
  p.pos("two").nargs = "2";
  vove::Arg& kept = p.pos("kept");
  kept.nargs = "*";
  // Unless required_set is on, norm derives required from nargs: ? and * make a positional
  // optional, the rest leave it required. With it on, the caller's value stands, so kept stays
  // required in spite of its *, and opt stays optional with no nargs at all.
  kept.required = kept.required_set = true;
  vove::Arg& opt_kept = p.pos("opt");
  opt_kept.required_set = true;
  p.opt({"-x"});
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  vove::ap::P prep = vove::ap::norm(p, "prog");
  EXPECT_EQ(prep.prog, "prog");
  // One help action, seven positionals, -x and the subcommand: declaration order, with help put
  // first and the subcommand last.
  ASSERT_EQ(prep.acts.size(), 10u);
  std::vector<bool> required;
  for (size_t k = 1; k <= 7; ++k) required.push_back(prep.acts[k].arg->required);
  EXPECT_EQ(required, (std::vector<bool>{true, false, false, true, true, true, false}));
  EXPECT_TRUE(prep.acts.back().is_subcommand);
  // owner points at the caller's parser, not at a copy, so p has to outlive the prepared form.
  EXPECT_EQ(prep.acts.back().owner, &p);
  EXPECT_EQ(prep.acts.back().dest, "cmd");
  EXPECT_TRUE(prep.acts.back().flags.empty());
  EXPECT_EQ(prep.acts[8].flags, Strings{"-x"});
}

TEST(ArgparseModel, SetDefaults) {
  vove::Parser p;
  p.opt({"--a"}).def(1);
  // no_default wins over def: b gets no key at all. A suppressed option such as --c gets none
  // either, and help is left out too.
  p.opt({"--b"}).def("x").no_default = true;
  p.opt({"--c"}).suppressed = true;
  p.opt({"--d"}).def(4);
  p.has_subcommand = true;
  p.subcommand_dest = "cmd";
  vove::ap::P prep = vove::ap::norm(p, "t");

  vove::Dict fresh;
  // The last argument says whether keys already present are overwritten. The dictionary starts
  // empty here, so it shows what is filled in: declared defaults in order, then None for the
  // subcommand.
  vove::ap::set_defaults(prep, fresh, true);
  std::vector<std::string> keys;
  for (const auto& kv : fresh.items) keys.push_back(kv.first + "=" + vove::repr(kv.second));
  EXPECT_EQ(keys, (Strings{"a=1", "d=4", "cmd=None"}));

  vove::Dict existing;
  existing.set("d", Val("mine"));
  existing.set("z", Val(0));
  // Without overwriting, d keeps "mine" and the unrelated z is untouched; the missing a and cmd
  // are appended after them.
  vove::ap::set_defaults(prep, existing, false);
  keys.clear();
  for (const auto& kv : existing.items) keys.push_back(kv.first + "=" + vove::repr(kv.second));
  EXPECT_EQ(keys, (Strings{"d='mine'", "z=0", "a=1", "cmd=None"}));

  vove::ap::set_defaults(prep, existing, true);
  EXPECT_EQ(vove::repr(existing.at("d")), "4");
  EXPECT_EQ(existing.items[0].first, "d");  // replaced in place
}

// The patterns are matched against a string with one letter for each word, as in Python's
// argparse: A for an argument, O for an option, - for a bare "--". Positional patterns let dashes
// stand between the values, while option patterns do not. A count repeats the A, so 2 gives (AA)
// for an option, and an action that takes no value gives an empty group.
TEST(ArgparseModel, NargsPatterns) {
  vove::Parser p;
  struct Case {
    std::string action, nargs;
    bool option;
    std::string pattern;
  } cases[] = {
      {"store", "", false, "(-*A-*)"},          {"store", "?", false, "(-*A?-*)"},
      {"store", "*", false, "(-*[A-]*)"},       {"store", "+", false, "(-*A[A-]*)"},
      {"store", "3", false, "(-*A-*A-*A-*)"},   {"store", "1", false, "(-*A-*)"},
      {"store", "", true, "(A)"},               {"store", "?", true, "(A?)"},
      {"store", "*", true, "([A]*)"},           {"store", "+", true, "(A[A]*)"},
      {"store", "2", true, "(AA)"},             {"store_true", "", true, "()"},
      {"count", "", true, "()"},                {"append", "+", true, "(A[A]*)"},
  };
  for (const auto& c : cases) {
    std::string flag = "--o";
    // The number of arguments so far keeps the flags distinct: the first option case, after six
    // positionals, becomes --o6.
    flag += std::to_string(p.args.size());
    vove::Arg& a = c.option ? p.opt({flag}) : p.pos("p");
    a.action = c.action;
    a.nargs = c.nargs;
  }
  vove::ap::P prep = vove::ap::norm(p, "t");
  EXPECT_EQ(vove::ap::nargs_pat(prep.acts[0]), "()");
  for (size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(vove::ap::nargs_pat(prep.acts[k + 1]), cases[k].pattern) << k;
  p.has_subcommand = true;
  // Prepared again because prep was built before has_subcommand was set. The subcommand needs one
  // A for its name and then takes all that follows, options included, for the subparser to sort
  // out.
  vove::ap::P with_sub = vove::ap::norm(p, "t");
  EXPECT_EQ(vove::ap::nargs_pat(with_sub.acts.back()), "(-*A[-AO]*)");
}

// Accepted are a minus with ASCII digits, or with a point that has at least one digit after it, so
// -.5 passes. The comparison flips the expectation for -10., which has no digit after its point.
// Exponents, inner blanks and non-ASCII digits are refused below.
TEST(ArgparseModel, NegativeNumberWords) {
  for (const char* w : {"-1", "-123", "-1.5", "-.5", "-0.0", "-10."})
    EXPECT_EQ(vove::ap::neg_num(w), std::string(w) != "-10.") << w;
  for (const char* w : {"-", "--1", "-1e5", "-a", "1", "-1.", "-.", "- 1", "-1x", "-١"})
    EXPECT_FALSE(vove::ap::neg_num(w)) << w;
}

TEST(ArgparseModel, ClassifyWords) {
  vove::Parser p;
  p.opt({"-v", "--verbose"}).store_true();
  p.opt({"--version"}).action = "version";
  p.opt({"-n"});
  p.opt({"--name"});
  vove::ap::P prep = vove::ap::norm(p, "t");
  // option is false when classify returns nothing, which means a positional. An empty dest marks a
  // word that looks like an option but matches none; as is then the whole word, so --nope=1 is not
  // split at the equals sign.
  struct Case {
    std::string word;
    bool option;
    std::string dest, as;
    const char* value;  // null: none
  } cases[] = {
      {"", false, "", "", nullptr},
      {"x", false, "", "", nullptr},
      {"-", false, "", "", nullptr},
      {"-v", true, "verbose", "-v", nullptr},
      {"--verbose", true, "verbose", "--verbose", nullptr},
      {"--verbose=", true, "verbose", "--verbose", ""},
      {"-n=5", true, "n", "-n", "5"},
      {"--verb", true, "verbose", "--verbose", nullptr},
      {"--verb=3", true, "verbose", "--verbose", "3"},
      {"--vers", true, "version", "--version", nullptr},
      {"--na=a=b", true, "name", "--name", "a=b"},
      {"-n5", true, "n", "-n", "5"},
      {"-vn5", true, "verbose", "-v", "n5"},
      {"-5", false, "", "", nullptr},
      {"-.5", false, "", "", nullptr},
      {"-x y", false, "", "", nullptr},
      {"-x", true, "", "-x", nullptr},
      {"--nope", true, "", "--nope", nullptr},
      {"--nope=1", true, "", "--nope=1", nullptr},
      {"-he", true, "help", "-h", "e"},
      {"--he", true, "help", "--help", nullptr},
  };
  for (const auto& c : cases) {
    // Classifying does not check whether the option takes a value: -vn5 gives -v with "n5"
    // attached, although -v is a store_true. --verbose= carries an empty value, which differs from
    // none. A word with a blank in it, such as "-x y", is a positional.
    auto t = vove::ap::classify(prep, c.word, false);
    ASSERT_EQ(t.has_value(), c.option) << c.word;
    if (!t) continue;
    EXPECT_EQ(t->known, !c.dest.empty()) << c.word;
    EXPECT_EQ(t->act ? t->act->dest : std::string(), c.dest) << c.word;
    EXPECT_EQ(t->option, c.as) << c.word;
    EXPECT_EQ(t->explicit_arg.has_value(), c.value != nullptr) << c.word;
    // EXPECT does not stop the test on failure, so the value is checked again before it is read.
    if (c.value && t->explicit_arg) {
      EXPECT_EQ(*t->explicit_arg, c.value) << c.word;
    }
  }
  // With an option that looks like a negative number, such words are options.
  auto t = vove::ap::classify(prep, "-5", true);
  ASSERT_TRUE(t.has_value());
  // No option is called -5, so the word is reported as an unknown option.
  EXPECT_FALSE(t->known);

  zt_ap::Columns cols("80");
  // An ambiguous prefix ends the parse by throwing Exit, which capture turns into a code and the
  // caught error text. The lambda's return only satisfies the type capture expects.
  zt_ap::Outcome r = zt_ap::capture([&] {
    vove::ap::classify(prep, "--ver", false);
    return Val();
  });
  // code starts at -1, so 2 also proves that the exit took place. --ver fits two options, while
  // --vers in the table above fits only one and is accepted.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err,
            "usage: t [-h] [-v] [--version] [-n N] [--name NAME]\n"
            "t: error: ambiguous option: --ver could match --verbose, --version\n");
}

}  // namespace
