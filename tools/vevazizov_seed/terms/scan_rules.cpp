// The clause rules of the term sheet scan: each recognises one clause family
// in a lower-cased chunk, decides its variant and severity, and says what to
// ask a lawyer. The board rule counts seats and judges who controls the board.
#include <cstdlib>

#include "runtime/re.h"
#include "runtime/text.h"
#include "tools/vevazizov_seed/seed.h"
#include "tools/vevazizov_seed/terms/terms.h"

namespace vevazizov::seed_terms {

namespace {

// Tests one chunk of a term sheet against a fixed list of clause rules and returns a finding for
// each rule that applies. scan_chunk lowers the chunk once and lets the rules run one after
// another without depending on each other, so a chunk can yield several findings or none. Most
// rules first look for a topic word, then pick a variant, and the order of those inner tests
// decides which variant wins. Board clauses go to board_findings, which counts seats. The original
// chunk is passed along so that excerpts keep their capitals.
bool has(const std::string& t, const char* word) { return t.find(word) != std::string::npos; }

// Digits are converted to ASCII first because strtod does not read other Unicode digits.
double decimal_of(const std::string& text) { return std::strtod(seed::ascii_digits(text).c_str(), nullptr); }

std::string board_clause(long long v, long long f, long long i, long long t) {
  return "Board: investors " + std::to_string(v) + ", founders " + std::to_string(f) + ", independent " +
         std::to_string(i) + " of " + std::to_string(t);
}

}  // namespace

// Seats are added up by who designates them, then compared with the board size. The result is
// always exactly one finding, even when nothing could be counted.
std::vector<vove::Val> board_findings(const std::string& chunk, const std::string& lowered) {
  const std::vector<std::uint32_t> t = vove::to_u32(lowered);
  long long v = 0, f = 0, i = 0, size = 0;
  // Matches wording such as "two (2) directors shall be elected by the series seed preferred". The
  // second group takes at most 50 characters and stops before " and ", so that the next seat's
  // holder is not read as part of this one.
  const vove::re::Regex& designated = vove::re::compile(
      "\\b(\\d|one|two|three|four|five|six|seven)\\s*(?:\\(\\d\\)\\s*)?(?:(?:directors?|members?|seats?|persons?|"
      "individuals?)\\s+)?(?:shall be |to be |will be |who shall be |who will be )?(?:designated|elected|appointed|"
      "nominated|chosen|selected)\\s+by\\s+(?:the\\s+)?((?:(?! and )[a-z -]){0,50})");
  for (const vove::re::Match& m : designated.finditer(t)) {
    const long long n = n_of(m.group(1)).value_or(0);
    const std::string who = m.group(2);
    // The order of these tests matters when the text names several parties. "Mutual consent of the
    // investors" counts as independent because that test comes before the investor one. A holder
    // that fits none of the patterns adds no seat.
    if (rx("common|founder", who))
      f += n;
    else if (rx("mutual|both|independent|board", who))
      i += n;
    else if (rx("investor|preferred|series|lead|purchaser", who))
      v += n;
  }
  const vove::re::Regex& independent = vove::re::compile("\\b(\\d|one|two|three)\\s*(?:\\(\\d\\)\\s*)?independent");
  // The larger number is taken instead of the sum, because the same independent seat may already
  // have been counted from a "designated by" phrase. One seat found both ways stays one.
  for (const vove::re::Match& m : independent.finditer(t)) i = std::max(i, n_of(m.group(1)).value_or(0));
  vove::re::Match stated =
      vove::re::compile(
          "(?:consist of|comprise|composed of|size of|fixed at)\\s+(\\d|one|two|three|four|five|six|seven)\\b")
          .search(t);
  // A stated size wins over the sum of counted seats. With "consist of five" and only four seats
  // assigned, majorities are judged out of five.
  const long long said = stated.matched ? n_of(stated.group(1)).value_or(0) : 0;
  size = said != 0 ? said : v + f + i;

  std::string clause, severity, note, ask, anchor = "board|director";
  // A stated size is not enough on its own: with no investor or founder seat found, control cannot
  // be judged, so the finding asks who designates the seats.
  if (size == 0 || (v == 0 && f == 0)) {
    clause = "Board composition";
    severity = "medium";
    note = "The board decides most things, including hiring and firing the CEO. The seats could not be counted from "
           "the text.";
    ask = "Who designates each seat, and who controls the board after this round?";
    anchor = "board";
  } else if (2 * v > size) {
    // Doubling the seats tests for a majority in whole numbers. Two investor seats of three give 4
    // > 3 and land here; two of four give 4 > 4, which fails, and the tie falls through to the
    // last branch.
    clause = "Board control: investors " + std::to_string(v) + " of " + std::to_string(size) + " seats";
    severity = "high";
    note = "The investors would hold a majority of the board, so they could replace you as CEO.";
    ask = "Can the founders keep a majority (or at least parity) at seed, with an independent seat chosen by both "
          "sides?";
  } else if (2 * v != size && 2 * f > size) {
    // Founders need a strict majority for the standard result, so two of three pass with 4 > 3.
    // Two of five do not, even if the investors also have two.
    clause = "Board: founders " + std::to_string(f) + " of " + std::to_string(size) + " seats";
    severity = "standard";
    note = "The founders keep a majority of the board. Standard at seed.";
  } else {
    // Reached on a tie or when neither side has more than half, as with two investors, two
    // founders and one independent of five. The clause then lists the whole split.
    clause = board_clause(v, f, i, size);
    severity = "medium";
    note = "The founders do not hold a majority on their own; the independent seat or a tie decides.";
    ask = "Who picks the independent director, and can the founders keep a majority at seed?";
  }
  return {finding("board", clause, severity, note, ask, chunk, anchor)};
}

// Findings come out in rule order; sorting and merging over chunks happen in scan_text. Patterns
// have to be written in lower case, since they are matched against the lowered chunk.
std::vector<vove::Val> scan_chunk(const std::string& chunk) {
  std::vector<vove::Val> out;
  const std::string low = vove::lower(chunk);
  // The code points are made once here, so the many rx calls below need not convert the text
  // again.
  const std::vector<std::uint32_t> t = vove::to_u32(low);
  auto add = [&](const std::string& key, const std::string& clause, const std::string& severity,
                 const std::string& note, const std::string& ask, const std::string& anchor) {
    out.push_back(finding(key, clause, severity, note, ask, chunk, anchor));
  };

  // 1. Liquidation preference and participation.
  if (rx("liquidation|preference", t)) {
    // Three sources are tried in turn: a figure such as "1.5x", then a number before "times", then
    // a reference to the original purchase or issue price, which stands for 1x.
    std::optional<double> multiple;
    // The bytes in the pattern are the UTF-8 multiplication sign. The lookahead refuses a letter
    // after the x, so a word that starts with x does not turn the number before it into a
    // multiple.
    vove::re::Match x = vove::re::compile("\\b(\\d+(?:\\.\\d+)?)\\s*(?:x|\xc3\x97)(?![a-z])").search(t);
    if (x.matched)
      multiple = decimal_of(x.group(1));
    else if (std::optional<double> times = amount_before("times", t))
      multiple = times;
    else if (rx("original (purchase|issue) price", t) && has(low, "liquidation"))
      multiple = 1.0;
    // The outer test also lets in chunks that only say "preference", so the word liquidation is
    // required before a multiple is reported.
    if (multiple && has(low, "liquidation")) {
      const std::string m = num_text(*multiple);
      // Only a multiple above 1 is flagged, so 1.5x is high and 1x is standard.
      if (*multiple > 1)
        add("liquidation_preference", "Liquidation preference " + m + "x", "high",
            "In a sale, the investors take back " + m +
                " times their money before common holders (you) see a dollar. 1x is the norm at seed.",
            "Can we get this to 1x non-participating, and what would " + m + "x leave us in a sale at a modest price?",
            "\\d\\s*x|times|liquidation");
      else
        add("liquidation_preference", "Liquidation preference 1x", "standard",
            "1x: investors get their money back first, then the rest is shared. Standard.", "", "liquidation");
    }
    // The negated forms are tested first because "non-participating" also contains "participat"
    // and would otherwise be reported as the opposite term.
    if (rx("non[- ]?participating|shall not participate|will not participate|does not participate", t)) {
      add("participating", "Non-participating preferred", "standard",
          "They take the preference or convert to common, not both. Standard.", "", "participat");
    } else if (rx("participat", t) && (has(low, "liquidation") || has(low, "as-converted") || has(low, "as converted"))) {
      // A cap is recognised from wording such as "capped at 3x" or "until they have received 3
      // times", and it lowers the severity from high to medium.
      const bool capped =
          rx("cap(ped)?\\s+(at\\s+)?(\\d+(\\.\\d+)?)\\s*(x|times)|until .{0,40}(\\d+(\\.\\d+)?)\\s*(x|times)", t);
      add("participating", std::string("Participating preferred") + (capped ? " (capped)" : ""),
          capped ? "medium" : "high",
          std::string("They get their money back AND a share of what is left, as if they had converted: paid twice in "
                      "a sale.") +
              (capped ? " A cap limits it, but it is still unusual at seed." : ""),
          "Can this be non-participating? If not, how big must a sale be before participation stops mattering?",
          "participat");
    }
  }

  // 2. Dividends.
  if (has(low, "dividend")) {
    // "Non-cumulative" contains "cumulative", so it has to be tested first. "When, as and if
    // declared" counts as the same thing. A dividend mentioned with none of these words gives no
    // finding.
    if (rx("non[- ]?cumulative", t) || rx("(when|if),? as,? and (if|when) declared", t))
      add("dividends", "Non-cumulative dividends", "standard", "Dividends only if the board declares them. Standard.",
          "", "dividend");
    else if (rx("cumulative|accru", t))
      add("dividends", "Cumulative dividends", "high",
          "A dividend that piles up every year whether or not it is paid, and is owed before common holders get "
          "anything in a sale.",
          "Can the dividends be non-cumulative, payable only when declared by the board?", "cumulative|accru");
  }

  // 3. Anti-dilution.
  if (rx("dilution|ratchet|conversion price", t)) {
    // The harshest form is tested first, so a chunk that names both full ratchet and broad-based
    // is reported as full ratchet. A conversion price mentioned without any of the three forms
    // adds nothing.
    if (rx("full[- ]ratchet", t))
      add("anti_dilution", "Full-ratchet anti-dilution", "high",
          "If you ever raise at a lower price, their price drops all the way to it, however few shares are sold. The "
          "dilution lands on you.",
          "Can we use broad-based weighted average anti-dilution instead of full ratchet?", "ratchet");
    else if (rx("narrow[- ]based", t))
      add("anti_dilution", "Narrow-based weighted average anti-dilution", "medium",
          "A weighted average that counts fewer shares, so a down round hits you harder than the usual broad-based "
          "version.",
          "Can this be broad-based weighted average?", "narrow");
    else if (rx("broad[- ]based", t))
      add("anti_dilution", "Broad-based weighted average anti-dilution", "standard",
          "The usual protection against a down round. Standard.", "", "broad");
  }

  // 4. Redemption.
  if (rx("redemption|redeem", t)) {
    // Any mention of redemption counts as a right unless one of these denials is found, such as
    // "no redemption" or "redemption rights: none". A new way of denying it has to be added here,
    // or it will be flagged high.
    if (rx("no redemption|not (be )?redeemable|non[- ]?redeemable|shall not be redeem|redemption( rights)?:?\\s*none",
           t))
      add("redemption", "No redemption rights", "standard",
          "Investors cannot force the company to buy their shares back. Standard.", "", "redempt|redeem");
    else
      add("redemption", "Redemption rights", "high",
          "After a set time the investors can make the company buy their shares back for cash, money a young company "
          "rarely has. Rare at seed.",
          "Can we strike redemption rights? If not, what happens if the company cannot pay?", "redempt|redeem");
  }

  // 5. The board.
  if (has(low, "board") && rx("director|seat|member|consist|compos", t))
    for (vove::Val& f : board_findings(chunk, low)) out.push_back(f);

  // 6. Protective provisions.
  if (rx("protective provision|veto", t) ||
      (rx("(consent|approval|vote) of (the )?(holders of )?(at least )?(a majority|\\d+%|[a-z-]+ percent)", t) &&
       rx("preferred|investor|series", t) && rx("(shall|will) not|without", t))) {
    // Looks for vetoes over daily business. One hit is enough to move the finding from low to
    // high.
    vove::re::Match w = vove::re::compile(
                            "\\b(budget|hir(e|ing)|terminat\\w* any employee|salar|compensation|capital "
                            "expenditure|indebtedness|debt in excess|operating plan|any contract|key employee|change "
                            "(the|its) business)")
                            .search(t);
    if (w.matched) {
      // The matched words are shown in the note and also serve as the excerpt's pattern, so the
      // quote shows the veto itself. This works because the alternatives match only letters,
      // digits, underscores and spaces, none of them special in a pattern.
      const std::string what = w.group(0);
      add("protective_provisions", "Protective provisions with operating vetoes", "high",
          "The investors' consent is needed for day-to-day decisions (" + what +
              "), not just for selling the company or issuing new senior shares.",
          "Can the vetoes be limited to the standard list (charter changes, new senior shares, a sale, dividends) and "
          "leave running the business to the board?",
          what);
    } else {
      add("protective_provisions", "Protective provisions (vetoes)", "low",
          "The investors can block certain big moves: a sale, new senior shares, charter changes. Normal, but know "
          "the list.",
          "Is this the standard list, and does the vote need a majority of the preferred together (not each series on "
          "its own)?",
          "protective|consent|veto|approval");
    }
  }

  // 7. Pay-to-play.
  if (rx("pay[- ]to[- ]play", t))
    add("pay_to_play", "Pay-to-play", "medium",
        "Investors who do not join later rounds lose rights or get converted to common. It mostly protects you, but it "
        "can make the next round harder to put together.",
        "Who does this apply to, and what exactly do non-participating investors lose?", "pay[- ]to[- ]play");

  // 8. Drag-along.
  if (rx("drag[- ]?along", t)) {
    // The whole chunk is searched, so a mention of the common, a founder or the board anywhere in
    // it lowers the severity to medium.
    const bool named = rx("common|founder|board", t);
    add("drag_along", "Drag-along", named ? "medium" : "high",
        std::string("A big enough group can force everyone, you included, to vote for a sale.") +
            (named ? "" : " Here the preferred alone seem to be able to trigger it."),
        "Who has to approve a drag (the board, the common, the founders)? Is there a minimum price, and is it limited "
        "to the same price per share for everyone?",
        "drag");
  }

  // 9. No-shop.
  if (rx("no[- ]shop|exclusiv", t)) {
    const std::string anchor = "no[- ]shop|exclusiv";
    // Takes the first number of days in the chunk, in figures or words, so "thirty (30) days"
    // gives 30.
    std::optional<double> d = amount_before("days?", t);
    if (!d) {
      add("no_shop", "No-shop with no end date", "medium",
          "You agree not to talk to other investors, and no end date was found.",
          "Can the no-shop end after 30 days, and end early if they walk away?", anchor);
    } else if (*d > 30) {
      // The limits are strict at 30 and inclusive at 60: 30 days is standard, 45 is medium and 60
      // is high.
      const std::string days = num_text(*d);
      add("no_shop", "No-shop of " + days + " days", *d >= 60 ? "high" : "medium",
          days + " days of not talking to anyone else gives them time and you no leverage. 30 days or less is usual.",
          "Can the no-shop be 30 days, ending early if they walk away?", anchor);
    } else {
      add("no_shop", "No-shop of " + num_text(*d) + " days", "standard", "30 days or less. Standard.", "", anchor);
    }
  }

  // 10. Exploding deadline.
  if (rx("(offer|term sheet|terms?|proposal)\\s+(\\w+\\s+){0,3}(expire|lapse|terminate|be void|be withdrawn)|"
         "exploding|(must|is to) be (signed|accepted|executed) (by|within|no later)|unless (signed|accepted|executed)",
         t)) {
    // Both units are read, because a clause may give hours, days or both, and the chain below
    // prefers hours for the wording.
    const std::optional<double> h = amount_before("hours?", t);
    const std::optional<double> d = amount_before("(business\\s+)?days?", t);
    std::string severity = "medium", deadline = "a fixed date";
    // Hours are urgent at 48 or fewer, or when the chunk also names two days or fewer. 72 hours
    // with no days given stays medium.
    if (h && (*h <= 48 || (d && *d <= 2))) {
      severity = "high";
      deadline = num_text(*h) + " hours";
    } else if (h) {
      deadline = num_text(*h) + " hours";
    } else if (d && *d <= 2) {
      severity = "high";
      // Two days are shown as 48 hours, so short deadlines read the same whichever unit the text
      // used.
      deadline = num_text(*d * 24) + " hours";
    } else if (d && *d <= 7) {
      deadline = num_text(*d) + " days";
    } else if (d) {
      // Only a deadline of more than seven days gets here, so ten days is low while seven is still
      // medium. With no amount at all, the starting values stand: medium and "a fixed date".
      severity = "low";
      deadline = num_text(*d) + " days";
    }
    add("exploding", "Exploding deadline (" + deadline + ")", severity,
        severity == "low" ? "A deadline of " + deadline +
                                ": workable, but the clock runs while you compare offers and your lawyer reads it."
                          : "A short deadline is pressure to sign before you have shopped the terms or had a lawyer "
                            "read them.",
        "Can we have a week or two to review this with counsel and the other investors?",
        "expire|lapse|exploding|signed|accepted|executed");
  }

  // 11. Founder vesting reset. The adjectives before "vesting" may stack
  // ("a new four-year vesting schedule"), so a reset is not missed for
  // being described twice.
  if (rx("vest", t) && rx("founder|common", t) &&
      rx("re-?vest|reset|(subject to|become subject to|be subject to) (a )?(new |four[- ]year |4[- ]year "
         "|forty-eight[- ]month )*vesting|vesting (schedule )?(shall |will )?(commenc\\w*|start\\w*|begin\\w*) "
         "(on|at|upon|from) (the )?(initial )?closing|(shall|will) be (treated as )?unvested",
         t)) {
    // Wording that leaves out vested shares or counts time served lowers the severity to medium,
    // but the finding stays, since the amount of credit is not read.
    const bool credit = rx(
        "credit for|vesting credit|(excluding|except|other than) (shares |any shares )?already vested|time (already "
        ")?served",
        t);
    add("vesting_reset", "Founder vesting reset", credit ? "medium" : "high",
        std::string("Shares you already earned go back on a vesting clock that starts at the closing.") +
            (credit ? " Some credit for time served is mentioned: check how much." : ""),
        "Can we keep credit for the time already served (or the part already vested), with double-trigger "
        "acceleration if we are acquired and let go?",
        "vest");
  }

  // 12. Super pro rata.
  if (rx("super[- ]pro[- ]rata|more than (its|their) pro[- ]rata|(\\d+(\\.\\d+)?|two|three)\\s*(x|times) (its|their) "
         "pro[- ]rata",
         t))
    add("super_pro_rata", "Super pro rata", "medium",
        "The right to buy MORE than their share of later rounds. It can crowd out the next lead investor.",
        "Can this be a standard pro rata right, limited to major investors?", "pro[- ]rata");

  // 13. Most favoured nation.
  if (rx("most[- ]favou?red[- ]nation|\\bmfn\\b", t))
    add("mfn", "Most favored nation (MFN)", "low",
        "If you later give someone better terms (a lower cap, a bigger discount), this holder can take them too. "
        "Common in SAFEs; know it before you price the next one.",
        "Which later terms does the MFN reach, and does it end at the next priced round?", "most[- ]favou?red|mfn");

  // 14. A new option pool counted in the pre-money.
  if (rx("option pool|equity incentive pool|available pool|stock option plan|unallocated pool", t) &&
      rx("pre[- ]?money", t)) {
    // The first percentage in the chunk is shown in the clause as the pool size. It has no effect
    // on the severity, and without one the clause carries no figure.
    vove::re::Match p = vove::re::compile("(\\d+(?:\\.\\d+)?)\\s*%").search(t);
    add("pool_shuffle",
        "New option pool in the pre-money" + (p.matched ? " (" + p.group(1) + "%)" : std::string()), "medium",
        "The pool is counted before the new money, so it dilutes only you: the option-pool shuffle. Run terms round "
        "to see what it costs.",
        "Can the pool be sized to our real 18-month hiring plan, or counted in the post-money?", "pool");
  }
  return out;
}

}  // namespace vevazizov::seed_terms
