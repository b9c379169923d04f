// The natural voice routes against a stand-in piper that records its
// arguments and standard input into the WAV file it writes.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "../json_calls.h"

using json_calls::obj;

namespace {

// Writes a RIFF header, padding, its arguments and its input to the -f file;
// a model whose path holds "broken" makes it fail instead.
const char* const k_fake_piper = R"(#!/bin/sh
out=""; model=""
prev=""
for a in "$@"; do
  [ "$prev" = "-f" ] && out="$a"
  [ "$prev" = "-m" ] && model="$a"
  prev="$a"
done
input=$(cat)
case "$model" in *broken*) echo "  model file is damaged  " >&2; exit 1 ;; esac
{ printf 'RIFF'; printf '%0100d' 0; printf '|%s' "$@"; printf '|in=%s' "$input"; } > "$out"
)";

void voice(const std::string& tools, const std::string& name, bool with_json = true) {
  zt::write_file(tools + "/piper/voices/" + name + ".onnx", "model");
  if (with_json) zt::write_file(tools + "/piper/voices/" + name + ".onnx.json", "{}");
}

}  // namespace

TEST(SpeechVoices, StatusAndSpeak) {
  zt::Server srv;
  const std::string tools = srv.data_dir + "/tools";
  // For answers that are JSON. The audio cases below call srv.post directly, since they need the
  // raw body and the headers.
  auto tts = [&](const std::string& op, const Json& body) { return json_calls::post(srv, "/api/dev/tts/" + op, body); };

  EXPECT_EQ(tts("status", obj({})).text, R"({"available":false,"installed":false,"voices":[]})");
  voice(tools, "en_US-lessac-medium");
  voice(tools, "pt_BR-faber-medium");
  voice(tools, "fr_FR-broken-medium");
  // This voice lacks its .json and the next one lies in another folder's voices, so neither may
  // show up in the list below.
  voice(tools, "de_DE-nojson", false);
  zt::write_file(tools + "/deep/x/voices/es_ES-deep.onnx", "m");
  zt::write_file(tools + "/deep/x/voices/es_ES-deep.onnx.json", "{}");
  // The voices come back sorted by name, not in the order written, and lang is the part before the
  // first dash. Voices alone do not make speech available; the engine is still missing.
  EXPECT_EQ(tts("status", obj({})).text,
            R"({"available":false,"installed":false,"voices":[{"lang":"en_US","name":"en_US-lessac-medium"},)"
            R"({"lang":"fr_FR","name":"fr_FR-broken-medium"},{"lang":"pt_BR","name":"pt_BR-faber-medium"}]})");
  auto a = tts("speak", obj({{"text", "hi"}}));
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.text, R"({"error":"The natural voice is not installed (Settings > Voice)."})");

  // The installer's record points at the engine.
  zt::write_file(tools + "/piper/piper/piper", k_fake_piper);
  ::chmod((tools + "/piper/piper/piper").c_str(), 0755);
  // Written by hand in place of a real install: dir is the tool's folder, and bindirs names the
  // folder inside it that holds the program.
  zt::write_file(tools + "/installed.json",
                 dump_json(obj({{"piper", obj({{"dir", tools + "/piper"},
                                               {"bindirs", Json(JsonArray{Json(tools + "/piper/piper")})}})}})));
  const auto ready = tts("status", obj({}));
  EXPECT_TRUE(json_get(&ready.body, "available")->as_bool()) << ready.text;

  const std::string model_en = tools + "/piper/voices/en_US-lessac-medium.onnx";
  // The length scale is one divided by the rate, after the rate is held between 0.5 and 2: a rate
  // of 4 becomes 2 and gives 0.500, while 0.1 becomes 0.5 and gives 2.000. Languages match
  // whatever their case and with a dash or an underscore, so EN-us finds en_US.
  const struct {
    const char* what;
    Json body;
    int status;
    std::string has;  // in the audio, or the error text
  } cases[] = {
      {"lines become one", obj({{"text", "  Hello\nworld\r\n "}, {"lang", "EN-us"}}), 200,
       "|-m|" + model_en + "|-f|"},
      {"default speed", obj({{"text", "Hello"}}), 200, "|--length_scale|1.000|in=Hello"},
      {"fast is held to 2", obj({{"text", "x"}, {"rate", 4}}), 200, "|--length_scale|0.500|"},
      {"slow is held to 0.5", obj({{"text", "x"}, {"rate", 0.1}}), 200, "|--length_scale|2.000|"},
      {"a rate as text is ignored", obj({{"text", "x"}, {"rate", "2"}}), 200, "|--length_scale|1.000|"},
      {"language in capitals", obj({{"text", "x"}, {"lang", "PT-BR"}}), 200, "pt_BR-faber-medium.onnx"},
      {"a named voice", obj({{"text", "x"}, {"voice", "pt_BR-faber-medium"}}), 200, "pt_BR-faber-medium.onnx"},
      {"an unknown voice falls back", obj({{"text", "x"}, {"voice", "nope"}}), 200, "en_US-lessac-medium.onnx"},
      {"no voice for the language", obj({{"text", "x"}, {"lang", "ja"}}), 404,
       R"({"error":"No natural voice for this language."})"},
      {"nothing to say", obj({{"text", " \n "}}), 400, R"({"error":"Nothing to say."})"},
      {"the engine fails", obj({{"text", "x"}, {"voice", "fr_FR-broken-medium"}}), 500,
       R"({"error":"The natural voice failed: model file is damaged"})"},
  };
  for (const auto& c : cases) {
    auto r = srv.post("/api/dev/tts/speak", dump_json(c.body));
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
    if (c.status == 200) {
      EXPECT_EQ(r.headers["content-type"], "audio/wav") << c.what;
      EXPECT_EQ(r.body.rfind("RIFF", 0), 0u) << c.what;
      EXPECT_NE(r.body.find(c.has), std::string::npos) << c.what << ": " << r.body;
    } else {
      // Errors are compared whole. For the failing engine this also shows that the spaces around
      // its error output are trimmed.
      EXPECT_EQ(r.body, c.has) << c.what;
    }
  }
  // The first case above checks only the arguments; this one checks the text on standard input,
  // where the leading spaces are gone and the inner line break has become a space.
  auto lines = srv.post("/api/dev/tts/speak", dump_json(obj({{"text", "  Hello\nworld\r\n "}})));
  EXPECT_NE(lines.body.find("|in=Hello world"), std::string::npos) << lines.body;
  EXPECT_EQ(tts("Speak", obj({})).text, R"({"error":"Unknown voice action."})");
  // Speech files live only for their request.
  struct stat st {};
  // The folder must exist for the count below to mean anything: ls on a missing folder prints no
  // names, and wc would still say 0.
  ASSERT_EQ(::stat((srv.data_dir + "/.zolva_tts").c_str(), &st), 0);
  // The -A option counts hidden files too, but not the entries for the folder itself and its
  // parent.
  EXPECT_EQ(zt::run({"sh", "-c", "ls -A '" + srv.data_dir + "/.zolva_tts' | wc -l"}).out, "0\n");
}
