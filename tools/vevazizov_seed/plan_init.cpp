// plan init: the seed folder's shared config.json and the plan.json skeleton.
#include <sys/stat.h>

#include "runtime/errors.h"
#include "runtime/files.h"
#include "runtime/out.h"
#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/plan.h"
#include "tools/vevazizov_seed/seed.h"

namespace vevazizov::seed_plan {

namespace {

// The links on the way judged as a read judges them: a refused one raises,
// never passes for a missing file.
bool path_exists(const std::string& p) {
  // Any stat failure reads as absent, and a directory at that path counts as existing.
  struct stat st;
  return ::stat(vove::locked_target(p).c_str(), &st) == 0;
}

}  // namespace

// Validates the options, then writes config.json followed by plan.json. It returns 1 without
// touching anything when a plan exists and force is off, throws PlanError for unusable options,
// and returns 0 once the skeleton is written. An existing config.json is kept unless force is on,
// and the plan is then seeded from it.
int cmd_init(const vove::Val& args) {
  const std::string dir = vove::S(args, "dir");
  const Paths paths = paths_for(dir);
  const std::string& config_path = paths.at("config.json");
  const std::string& plan_path = paths.at("plan.json");
  const bool force = vove::B(args, "force");
  // An empty option counts as not given, so opt("stage", "seed") yields "seed" when the stage is
  // blank.
  auto opt = [&](const std::string& key, const std::string& def) {
    std::string v = vove::S(args, key);
    return vove::Val(v.empty() ? def : v);
  };

  // Taken before any write, because the closing messages need to know what was there earlier;
  // after the writes both files exist.
  const bool plan_existed = path_exists(plan_path);
  if (plan_existed && !force) {
    vove::eprint("plan.py: " + plan_path +
                 " already exists. Edit it, or use --force to start again (that erases its sections).");
    return 1;
  }
  // Colours are checked before the first write, so a bad one leaves an existing config.json as it
  // was. The pattern wants a hash and exactly six hex digits: #2F6FEB passes, #FFF is refused. An
  // empty value is skipped here because opt fills in the default later.
  const vove::re::Regex& colour = vove::re::compile("^#[0-9A-Fa-f]{6}$");
  for (const char* name : {"brand", "ink", "accent"}) {
    std::string v = vove::S(args, name);
    if (!v.empty() && !colour.search(vove::to_u32(v)).matched)
      throw PlanError(std::string("--") + name + " wants a colour like #2F6FEB (got " + vove::str_repr(v) + ")");
  }

  std::vector<std::string> written;
  const bool config_existed = path_exists(config_path);
  vove::Val config;
  // Only a config that is about to be written needs the name and one-liner. When the existing one
  // is kept, these options and the sector, stage, raise, e-mail and other startup or founder
  // options have no effect.
  if (force || !config_existed) {
    if (vove::S(args, "name").empty() || vove::S(args, "one_liner").empty())
      throw PlanError("init needs --name and --one-liner (the startup's name and what it does, in one line)");
    vove::Val startup = seed::obj({{"name", vove::Val(vove::S(args, "name"))},
                                   {"one_liner", vove::Val(vove::S(args, "one_liner"))},
                                   {"sector", opt("sector", "")},
                                   {"stage", opt("stage", "seed")},
                                   {"geography", opt("geography", "")}});
    // The option key is raise_ with an underscore, while the key stored in config.json is plain
    // raise.
    std::string raise_text = vove::S(args, "raise_");
    // No amount is stored as null rather than 0, so the file shows that nothing was chosen. The
    // amount is parsed before either file is written.
    startup.d->set("raise", raise_text.empty() ? vove::Val() : fnum(parse_money(raise_text)));
    startup.d->set("instrument", opt("instrument", ""));
    const std::string founder_name = vove::S(args, "founder"), email = vove::S(args, "email");
    vove::Val founder = seed::obj({{"name", vove::Val(founder_name)},
                                   {"email", vove::Val(email)},
                                   {"company_address", opt("address", "")}});
    // No option feeds these limits. Changing them means editing config.json, and a later run with
    // force puts these values back.
    vove::Val outreach = seed::obj({{"daily_cap", vove::Val(20)},
                                    {"followup_days", vove::Val::list({vove::Val(3), vove::Val(7)})},
                                    {"max_touches", vove::Val(3)},
                                    {"business_days", vove::Val(true)}});
    // The sec_user_agent value needs both founder name and e-mail, joined by one space; with
    // either one missing it is left empty rather than half filled.
    config = seed::obj({{"startup", startup},
                        {"founder", founder},
                        {"sec_user_agent",
                         vove::Val(!founder_name.empty() && !email.empty() ? founder_name + " " + email : "")},
                        {"outreach", outreach}});
    // config.json names the founder and their e-mail: readable by its owner only.
    write_json(config_path, config, 0600);
    written.push_back(config_path);
  } else {
    // The kept file supplies the founder name for the team entry and the raise that is tested at
    // the end.
    config = *read_json(config_path, "config", true);
  }

  // Nested defaults let a config without a founder, or a founder without a name, still produce a
  // team entry, with an empty name.
  vove::Val name = pgo(pgo(config, "founder", vove::Val::dict()), "name", vove::Val(""));
  std::vector<vove::Val> sections;
  // The keys written here are the ones section_list later matches on. Since text starts empty,
  // render shows its "Not written yet" line for a section until someone fills it in.
  for (const auto& [key, title] : SECTIONS)
    sections.push_back(seed::obj({{"key", vove::Val(key)},
                                  {"title", vove::Val(title)},
                                  {"text", vove::Val("")},
                                  {"pitch", vove::Val("")},
                                  {"points", vove::Val::list()}}));
  // Only the tagline and the three colours come from options. The numbers, flags and notes start
  // empty and built starts as null, so a fresh skeleton carries no results.
  vove::Val plan = seed::obj({{"created_by", vove::Val("doze-vodu")},
                              {"tagline", opt("tagline", "")},
                              {"brand", seed::obj({{"brand", opt("brand", "#2F6FEB")},
                                                   {"ink", opt("ink", "#0E1B33")},
                                                   {"accent", opt("accent", "#FFB020")}})},
                              {"sections", vove::Val::list(sections)},
                              {"team", vove::Val::list({seed::obj({{"name", name},
                                                                   {"role", vove::Val("Founder")},
                                                                   {"line", vove::Val("")}})})},
                              {"numbers", vove::Val::dict()},
                              {"flags", vove::Val::list()},
                              {"notes", vove::Val::list()},
                              {"built", vove::Val()}});
  // The plan goes last. If a first run stops between the two writes, it can be repeated without
  // force: no plan blocks it, and the config already written is kept.
  write_json(plan_path, plan);
  written.push_back(plan_path);

  for (const std::string& p : written) vove::out(vove::control_escape_text("Wrote " + p + ".\n"));
  // --force starts both files again from this run's options; say plainly
  // which hand edits that threw away, since the refusal only names sections.
  if (force && config_existed)
    vove::out(vove::control_escape_text("Replaced " + config_path +
              ": its hand edits (startup, raise, founder, e-mail and outreach rules) now come only from this "
              "run's options.\n"));
  if (force && plan_existed)
    vove::out(vove::control_escape_text("Replaced " + plan_path +
              ": its sections, team, tagline, brand colours and built numbers are back to the empty skeleton.\n"));
  if (config_existed && !force) vove::out(vove::control_escape_text("Kept the existing " + config_path + " (use --force to replace it).\n"));
  // Tests the config in use, new or kept. Both null and 0 count as no raise.
  if (!vove::truthy(pget(pgo(config, "startup", vove::Val::dict()), "raise", vove::Val())))
    vove::out("Note: config.json has no raise yet. Set startup.raise (a number in dollars).\n");
  vove::out(vove::control_escape_text("Next: write the nine sections into " + plan_path +
            " with the founder (text, a one-line pitch, up to 3 points), run /radi-dazer, /zave-direve and "
            "/didu-duviz, then plan.py build.\n"));
  return 0;
}

}  // namespace vevazizov::seed_plan
