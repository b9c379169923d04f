// Moving a deal to another stage together with its bookkeeping, and the one
// "stage" activity that records each move. Refusals come before any change.
#include <algorithm>

#include "runtime/datetime.h"
#include "runtime/text.h"
#include "tools/vevazizov_closer/closer.h"

namespace vevazizov::closer {

using vove::Val;

Val move(Val& pipeline, const std::string& deal_id, const std::string& stage, std::int64_t today,
         const Val& reason, const Val& next) {
  std::optional<Val> found = find(at(pipeline, "deals"), deal_id);
  if (!found) throw PipelineError("No deal " + deal_id);
  if (std::find(STAGES.begin(), STAGES.end(), stage) == STAGES.end())
    throw PipelineError("Stage must be one of: " + vove::join(STAGES, ", "));
  const bool has_reason = vove::truthy(reason);
  if (stage == "lost" && !has_reason)
    throw PipelineError("Say why it was lost (--reason): it is what /win-back reads later.");
  Val deal = *found;
  // Read before the stage is overwritten, since the activity text needs the old value.
  const Val old = at(deal, "stage");
  // Copies of a Val share one dict, so writes through d change the record in the pipeline's list
  // as well as the returned deal.
  vove::Dict& d = *deal.d;
  d.set("stage", Val(stage));
  if (stage == "lost") d.set("lost_reason", reason);
  // Replaces any planned date with the actual day, from which rates measures the sales cycle. A
  // lost deal keeps its date.
  if (stage == "won") d.set("close_date", Val(vove::date_iso(today)));
  if (!next.is_none()) d.set("next_step", next);
  // Comes after the line that stores next, so a lost deal ends without a next step even if one was
  // passed.
  if (stage == "lost") d.set("next_step", Val());
  // Keeps the current step, including one just passed, and adds the key as None if the deal had
  // none.
  if (stage == "won") d.set("next_step", g(deal, "next_step", Val()));
  // Gives, for example, "proposal -> lost: no budget". For stages other than lost, the reason is
  // kept only in this text.
  std::string text = vove::pystr(old) + " -> " + stage;
  if (has_reason) text += ": " + vove::pystr(reason);
  add_activity(pipeline, {{"date", Val(vove::date_iso(today))},
                          {"contact_id", at(deal, "contact_id")},
                          {"deal_id", at(deal, "id")},
                          {"channel", Val("note")},
                          {"type", Val("stage")},
                          {"text", Val(text)}});
  return deal;
}

}  // namespace vevazizov::closer
