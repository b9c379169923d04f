// founder-consumer/panel, the dealing: the seeded generator's bounded draws,
// the customer profile check, the share rule and the buyer cards.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "runtime/errors.h"
#include "runtime/pyrandom.h"
#include "runtime/val.h"
#include "tools/vevazizov_social/founder/founder.h"

namespace vevazizov::founder {

// Draws from 0 up to but not including n. The check must precede the cast, which would turn a
// negative n into a huge unsigned bound.
long long PyRandom::randrange(long long n) {
  if (n <= 0) throw vove::PyErr("ValueError", "empty range for randrange()");
  return (long long)r.randbelow(uint64_t(n));
}

// Draws from start up to but not including stop. The width is subtracted as unsigned numbers, so a
// span wider than a signed 64-bit value can hold doesn't overflow.
long long PyRandom::randrange(long long start, long long stop) {
  if (start >= stop)
    throw vove::PyErr("ValueError",
                      "empty range in randrange(" + std::to_string(start) + ", " + std::to_string(stop) + ")");
  return start + (long long)r.randbelow(uint64_t(stop) - uint64_t(start));
}

}  // namespace vevazizov::founder

namespace vevazizov::founder::panel {

using vove::Val;

namespace {

// The order matters: deal shuffles positions with the seed, so moving a name changes who a given
// seed produces. The length is also written as 120 in deal's suffix rule, and a list with fewer
// names than the declared size would leave null pointers that std::string can't be built from.
constexpr const char* FIRST_NAMES[120] = {
    "Maya",    "Jordan", "Priya",  "Marcus", "Sofia",   "Ethan",  "Aisha",  "Liam",   "Chloe",  "Daniel", "Nadia",
    "Owen",    "Grace",  "Ravi",   "Emma",   "Kenji",   "Zoe",    "Luca",   "Hana",   "Noah",   "Fatima", "Caleb",
    "Isla",    "Mateo",  "Leah",   "Omar",   "Ava",     "Theo",   "Mei",    "Jonah",  "Sara",   "Diego",  "Ruby",
    "Kofi",    "Nora",   "Felix",  "Amara",  "Ben",     "Lina",   "Sam",    "Aria",   "Julian", "Keisha", "Marco",
    "Ines",    "Tariq",  "Elena",  "Hugo",   "Yara",    "Callum", "Rosa",   "Idris",  "Freya",  "Andre",  "Leila",
    "Mason",   "Talia",  "Rohan",  "Esme",   "Victor",  "Anya",   "Kai",    "Beatriz", "Declan", "Sana",  "Jasper",
    "Min",     "Gabriel", "Olivia", "Arjun", "Clara",   "Malik",  "Iris",   "Wes",    "Noor",   "Rafael", "Ivy",
    "Dev",     "Maeve",  "Tomas",  "Celine", "Adrian",  "Lucia",  "Hamza",  "Poppy",  "Ezra",   "Sienna", "Darius",
    "Quinn",   "Selin",  "Rhys",   "Nia",    "Oscar",   "Tess",   "Bilal",  "Jade",   "Luis",   "Harper", "Emil",
    "Kira",    "Pablo",  "Alma",   "Seth",   "Zara",    "Nico",   "Farah",  "Levi",   "June",   "Eli",    "Ana",
    "Yusuf",   "Lena",   "Cole",   "Mira",   "Raj",     "Elle",   "Finn",   "Dana",   "Sol",    "Ada"};

// Blank means None, an empty string or an empty list. Other values, such as 0 or false, count as
// present.
bool absent_or_blank(const Val& customer, const char* key) {
  if (!contains(customer, key)) return true;
  const Val v = idx(customer, key);
  return v.is_none() || (v.is_str() && v.s.empty()) || (v.is_list() && v.l->empty());
}

// Python's round(x, -3) for a finite x.
double round_thousand(double x) {
  // fmod keeps the sign of x, so y is x cut towards zero to a whole thousand. Exact halves go to
  // the even thousand: 42500 leaves y at 42000 and stays there, while 43500 leaves 43000, which is
  // odd, and moves to 44000.
  const double f = std::fmod(x, 1000.0);
  double y = x - f;
  if (std::fabs(f) > 500 || (std::fabs(f) == 500 && std::fmod(y / 1000, 2) != 0)) y += std::copysign(1000.0, x);
  return y;
}

// Repeats each item as often as its quota says, in list order: quotas of 2 and 1 give A, A, B. The
// result is still grouped, so deal has to shuffle it before pairing it with anything.
std::vector<Val> pool_of(const Val& items, long long n) {
  const std::vector<Val> list = iter_of(items);
  const std::vector<long long> counts = quota(items, n, "share");
  std::vector<Val> pool;
  for (size_t i = 0; i < list.size() && i < counts.size(); ++i)
    for (long long k = 0; k < counts[i]; ++k) pool.push_back(list[i]);
  return pool;
}

}  // namespace

const std::vector<std::string>& first_names() {
  static const std::vector<std::string> names(std::begin(FIRST_NAMES), std::end(FIRST_NAMES));
  return names;
}

std::string card_id(const Val& card) { return concat_str(idx(card, "id"), ""); }

// Throws a PanelError at the first problem, and deal calls it before drawing anything. Age, habits
// and a behaviour's "how" aren't checked because deal has defaults for them, while business and
// target are needed later by the tally and the briefs.
void validate_customer(const Val& customer) {
  for (const char* key : {"business", "target", "segments", "behaviours", "objections"})
    if (absent_or_blank(customer, key)) throw PanelError(std::string("customer.json needs '") + key + "'");
  // The income must have exactly two entries because deal reads positions 0 and 1 as its low and
  // high ends.
  for (const Val& seg : iter_of(idx(customer, "segments")))
    if (!(contains(seg, "name") && contains(seg, "income") && pylen(idx(seg, "income")) == 2))
      throw PanelError("every segment needs a name and an income [low, high]");
  for (const Val& beh : iter_of(idx(customer, "behaviours")))
    if (!contains(beh, "name")) throw PanelError("every behaviour needs a name");
}

// Shares n among the items by weight using largest remainders: each gets the whole part of its
// exact share, then the leftover units go one by one to the biggest fractions. Three equal weights
// with n = 10 have shares of 3.33, so the counts start at 3, 3, 3 and the last unit makes them 4,
// 3, 3. An item without the key weighs 1.
std::vector<long long> quota(const Val& items, long long n, const std::string& key) {
  const std::vector<Val> list = iter_of(items);
  std::vector<double> weights;
  for (const Val& item : list) weights.push_back(vove::to_float(fget(item, key, Val(1))));
  double total = ue::fsum(weights);
  // Avoids dividing by zero when the weights sum to 0.
  const double divisor = total == 0 ? 1.0 : total;
  std::vector<long long> counts;
  std::vector<double> remainders;
  for (const Val& item : list) {
    const double w = vove::to_float(fget(item, key, Val(1)));
    const double raw = w * double(n) / divisor;
    const long long count = float_to_int(raw);
    counts.push_back(count);
    remainders.push_back(raw - double(count));
  }
  std::vector<size_t> order(list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The sort is stable, so equal remainders favour the earlier item and the result is the same on
  // every run.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return remainders[a] > remainders[b]; });
  long long given = 0;
  for (long long c : counts) given += c;
  // The remainder is a slice end: a negative one counts back from the end.
  const long long m = (long long)order.size();
  // With four items, r = -1 becomes 3, so the first three in the order gain one. The min below
  // caps a large r, so no item gains more than one here.
  long long r = n - given;
  if (r < 0) r = std::max(0LL, m + r);
  r = std::min(r, m);
  for (long long i = 0; i < r; ++i) counts[order[size_t(i)]] += 1;
  return counts;
}

// Builds n buyer cards that depend only on the customer, n and the seed. The order of the random
// draws is part of that: the segments, behaviours and names are shuffled first, then each card
// draws age, income, objection and habit. Adding, removing or moving a draw changes the cards that
// existing seeds give.
Val deal(const Val& customer, long long n, long long seed) {
  validate_customer(customer);
  if (n < 1) throw PanelError("--n must be at least 1");
  PyRandom rng(seed);
  const Val age = fget(customer, "age", Val::list({Val(25), Val(45)}));
  std::vector<Val> segments = pool_of(idx(customer, "segments"), n);
  std::vector<Val> behaviours = pool_of(idx(customer, "behaviours"), n);
  // The two pools are shuffled separately, so a buyer's segment says nothing about the behaviour,
  // while the totals set by quota are kept.
  rng.shuffle(segments);
  rng.shuffle(behaviours);
  std::vector<std::string> names = first_names();
  rng.shuffle(names);
  // Beyond 120 buyers the names repeat with a number. At size 120 the suffix is 120 / 120 + 1 = 2,
  // giving "Maya 2", and the next round uses 3. These rounds are added in table order and use no
  // random draws.
  while ((long long)names.size() < n) {
    const std::string k = std::to_string(names.size() / 120 + 1);
    for (const std::string& name : first_names()) names.push_back(name + " " + k);
  }
  const Val objections = idx(customer, "objections");
  Val habits = fget(customer, "habits", Val());
  if (!vove::truthy(habits)) habits = Val::list();

  Val cards = Val::list();
  for (long long i = 0; i < n; ++i) {
    // A pool can hold fewer than n entries, because quota hands out at most one leftover unit per
    // item.
    if (size_t(i) >= segments.size() || size_t(i) >= behaviours.size())
      throw vove::PyErr("IndexError", "list index out of range");
    const Val& seg = segments[size_t(i)];
    const Val income = idx(seg, "income");
    const double low = vove::to_float(idx_i(income, 0));
    const double high = vove::to_float(idx_i(income, 1));
    char id[32];
    // Pads to at least three digits, so the first card is P001 and the thousandth is P1000. The id
    // also names the buyer's brief and answer files.
    std::snprintf(id, sizeof id, "P%03lld", i + 1);
    Val card = Val::dict();
    card.d->set("id", Val(id));
    card.d->set("name", Val(names[size_t(i)]));
    // The + 1 makes the upper age reachable, since randrange leaves out its end: 25 and 45 become
    // a draw from 25 up to 46, so 45 is possible.
    card.d->set("age", Val(rng.randrange(py_int(idx_i(age, 0)), py_int(idx_i(age, 1)) + 1)));
    card.d->set("segment", idx(seg, "name"));
    // With a range of 40000 to 60000 and a draw of 0.5125, x is 50250, which rounds to 50000.
    double x = low + (high - low) * rng.random();
    if (std::isfinite(x)) x = round_thousand(x);
    card.d->set("income", Val(float_to_int(x)));
    const Val& beh = behaviours[size_t(i)];
    card.d->set("behaviour", idx(beh, "name"));
    card.d->set("behaviour_how", fget(beh, "how", Val("")));
    card.d->set("objection", idx_i(objections, rng.randrange(pylen(objections))));
    // Without habits no draw is made. Adding habits to a customer therefore shifts the generator
    // for every later card under the same seed.
    card.d->set("habit", vove::truthy(habits) ? idx_i(habits, rng.randrange(pylen(habits))) : Val(""));
    cards.l->push_back(card);
  }
  return cards;
}

}  // namespace vevazizov::founder::panel
