// Sending the critique once and reading the critic's reply in the Responses
// or Chat Completions form. Every problem ends the run with a message that
// names the endpoint and says whether the request may have been billed;
// nothing is retried and no message carries the key or the reply body.
#include <string>
#include <vector>

#include "runtime/json.h"
#include "runtime/text.h"
#include "tools/vevazizov_social/duel/duel.h"

namespace vevazizov::duel {

namespace {

// This is 4 MiB, compared with the whole body before it is decoded.
constexpr size_t kBodyCap = 4194304;
// Begins with a space because it is appended to a finished sentence.
const char* const kNoRetry = " No automatic retry was made.";

bool nonblank(const vove::Val& v) { return v.is_str() && !vove::strip(v.s).empty(); }

}  // namespace

// Both parsers finish here, so a saved record has the same keys in either style. A chat reply
// without an id gives a null response_id.
vove::Val result_of(const vove::Val& round, const vove::Val& model, const vove::Val& response_id,
                    const std::string& critique, const vove::Val& usage) {
  return vove::obj({{"status", "completed"},
                    {"round", round},
                    {"model", model},
                    {"response_id", response_id},
                    {"critique", critique},
                    {"usage", usage}});
}

// Reads the Responses form strictly: an item or part of an unknown type ends the run instead of
// being skipped, so a critique is not saved with a piece silently left out.
vove::Val parse_response(const vove::Val& reply, const vove::Val& round, const std::string& label) {
  // The lambda always throws, so the lines after a check may rely on it, such as reading output.l
  // once is_list() has held.
  auto fail = [&](const std::string& text) { throw DuelError(label + text); };
  if (!reply.is_dict()) fail(" returned a malformed response.");
  vove::Val status = g(reply, "status", vove::Val());
  if (!(status.is_str() && status.s == "completed"))
    fail(" did not complete the critique. No automatic retry was made.");
  vove::Val id = g(reply, "id", vove::Val()), model = g(reply, "model", vove::Val());
  vove::Val usage = g(reply, "usage", vove::Val());
  // Missing or null usage becomes an empty object; any other value that is not an object fails on
  // the next line.
  if (usage.is_none()) usage = vove::Val::dict();
  if (!nonblank(id) || !nonblank(model) || !usage.is_dict()) fail(" returned malformed response metadata.");
  vove::Val output = g(reply, "output", vove::Val());
  if (!output.is_list()) fail(" returned malformed response output.");
  std::vector<std::string> texts;
  for (const vove::Val& it : *output.l) {
    if (!it.is_dict()) fail(" returned malformed response output.");
    vove::Val type = g(it, "type", vove::Val());
    if (!type.is_str()) fail(" returned an unsupported output item.");
    // Reasoning items carry no critique text for the record and are passed over before the status
    // and role checks.
    if (type.s == "reasoning") continue;
    if (type.s == "refusal") fail(" refused the critique. No automatic retry was made.");
    if (type.s != "message") fail(" returned an unsupported output item.");
    // An absent status counts as completed and an absent role as assistant, but an explicit null
    // takes no default and fails.
    vove::Val mstatus = g(it, "status", vove::Val("completed"));
    if (!(mstatus.is_str() && mstatus.s == "completed"))
      fail(" returned an incomplete message. No automatic retry was made.");
    vove::Val role = g(it, "role", vove::Val("assistant"));
    vove::Val content = g(it, "content", vove::Val());
    if (!(role.is_str() && role.s == "assistant") || !content.is_list()) fail(" returned malformed message content.");
    for (const vove::Val& part : *content.l) {
      if (!part.is_dict()) fail(" returned malformed message content.");
      vove::Val ptype = g(part, "type", vove::Val());
      if (ptype.is_str() && ptype.s == "output_text") {
        vove::Val text = g(part, "text", vove::Val());
        if (!text.is_str()) fail(" returned malformed critique text.");
        texts.push_back(text.s);
      } else if (ptype.is_str() && ptype.s == "refusal") {
        fail(" refused the critique. No automatic retry was made.");
      } else {
        fail(" returned unsupported message content.");
      }
    }
  }
  // Parts "A" and "B" become "A", a blank line, then "B". Parts holding only whitespace strip to
  // nothing and are reported as no text.
  std::string critique = vove::strip(vove::join(texts, "\n\n"));
  if (critique.empty()) fail(" returned no critique text. No automatic retry was made.");
  return result_of(round, model, id, critique, usage);
}

// Reads the Chat Completions form with more tolerance than parse_response(): a missing id, model
// or usage is filled in, because compatible servers differ in what they return.
vove::Val parse_chat_response(const vove::Val& reply, const vove::Val& round, const std::string& label,
                              const std::string& requested_model) {
  auto fail = [&](const std::string& text) { throw DuelError(label + text); };
  if (!reply.is_dict()) fail(" returned a malformed response.");
  // An "error" field with null is accepted; any other value fails, even when choices are also
  // present.
  if (!g(reply, "error", vove::Val()).is_none())
    fail(" returned an error instead of a critique. No automatic retry was made.");
  vove::Val choices = g(reply, "choices", vove::Val());
  // The order matters: the list must be known to have an element before [0] is read. Later choices
  // are ignored.
  if (!choices.is_list() || choices.l->empty() || !(*choices.l)[0].is_dict())
    fail(" returned malformed response output.");
  const vove::Val& choice = (*choices.l)[0];
  vove::Val message = g(choice, "message", vove::Val());
  vove::Val finish = g(choice, "finish_reason", vove::Val());
  if (!message.is_dict()) fail(" returned malformed message content.");
  // Tested before the content, so text sent along with a refusal is not saved as a critique. An
  // empty or null refusal field does not count.
  if (nonblank(g(message, "refusal", vove::Val())) || (finish.is_str() && finish.s == "content_filter"))
    fail(" refused the critique. No automatic retry was made.");
  // A cut-off text is refused because result_of() would mark it "completed". Other finish reasons,
  // or none, go on to the content check.
  if (finish.is_str() && finish.s == "length")
    fail(" returned an incomplete message (the token limit was reached). No automatic retry was made.");
  vove::Val content = g(message, "content", vove::Val());
  std::string text;
  // Content may be a list of parts or a plain string. List elements without a string "text" are
  // skipped, not refused.
  if (content.is_list()) {
    std::vector<std::string> parts;
    for (const vove::Val& el : *content.l) {
      vove::Val t = g(el, "text", vove::Val());
      if (el.is_dict() && t.is_str()) parts.push_back(t.s);
    }
    text = vove::join(parts, "\n\n");
  } else if (content.is_str()) {
    // Null content matches no branch and leaves text empty, so it ends in the message about
    // missing critique text.
    text = content.s;
  } else if (!content.is_none()) {
    fail(" returned malformed critique text.");
  }
  text = vove::strip(text);
  if (text.empty()) fail(" returned no critique text. No automatic retry was made.");
  vove::Val usage = g(reply, "usage", vove::Val());
  if (!usage.is_dict()) usage = vove::Val::dict();
  vove::Val model = g(reply, "model", vove::Val());
  // The fallback is the model name taken from the request, so the record still names one.
  if (!nonblank(model)) model = vove::Val(requested_model);
  vove::Val id = g(reply, "id", vove::Val());
  if (!nonblank(id)) id = vove::Val();
  return result_of(round, model, id, text, usage);
}

vove::Val fetch_critique(const vove::Val& request, const std::string& key, double timeout_seconds,
                         const vove::Val& round, const Endpoint& endpoint) {
  std::vector<std::string> lines = {"Content-Type: application/json"};
  // The key is empty only for a local endpoint without one, as dry runs do not come here; no
  // Authorization line is then sent.
  if (!key.empty()) lines.push_back("Authorization: Bearer " + key);
  vove::DumpOpts wire;
  wire.ensure_ascii = false;
  Reply r = post(endpoint, lines, vove::dumps(request, wire), timeout_seconds);
  const std::string& label = endpoint.label;
  // The timeout is tested first, so a reply with both flags set gets the more exact message. The
  // status is read only when neither is set.
  if (r.timed_out)
    throw DuelError(label + " request timed out; it may have been billed. No automatic retry was made.");
  if (r.failed)
    throw DuelError(label +
                    " transport failed; request completion and billing are unknown. No automatic retry was made.");
  // The branches rely on this lower bound: "< 400" then means 300 to 399. So 302 is reported as a
  // redirect, 429 as a limit, and 404 by the general message.
  if (r.status >= 300) {
    std::string text;
    if (r.status == 429)
      text = " rate or quota limit reached (HTTP 429).";
    else if (r.status == 403)
      text = " denied access (HTTP 403). Check model and project permissions.";
    else if (r.status == 401)
      text = std::string(" authentication failed (HTTP 401). Check ") +
             (endpoint.is_openai ? "OPENAI_API_KEY" : "DUEL_API_KEY") + ".";
    else if (r.status < 400)
      text = " returned a redirect; it was blocked to protect the API key.";
    else
      text = " request failed (HTTP " + std::to_string(r.status) + ").";
    throw DuelError(label + text + kNoRetry);
  }
  if (r.body.size() > kBodyCap)
    throw DuelError(label + " response exceeded the supported size. No automatic retry was made.");
  vove::Val reply;
  try {
    reply = decode_json(r.body);
  } catch (const JsonBad&) {
    throw DuelError(label + " returned invalid JSON. No automatic retry was made.");
  }
  if (endpoint.api_style == "chat") {
    // Read back from the request body, so the fallback name is the one that was sent.
    vove::Val model = g(request, "model", vove::Val());
    return parse_chat_response(reply, round, label, model.is_str() ? model.s : "");
  }
  return parse_response(reply, round, label);
}

}  // namespace vevazizov::duel
