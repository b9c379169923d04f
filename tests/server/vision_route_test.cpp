// Image description through the real binary against a stand-in vision model.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "server/base/base.h"
#include "support/fake_provider.h"
#include "support/harness.h"

namespace {

const std::string k_png = "data:image/png;base64,iVBORw0KGgo=";

// The caller owns the returned server. Both data and fp must outlive it, so the tests declare them
// first. The models text is a JSON array pasted in twice, which makes each model a vision model
// too, tried in the order given.
zt::Server* start(zt::TempDir& data, const zt::FakeProvider& fp, const std::string& models) {
  zt::write_file(data.file("providers.json"),
                 R"({"providers":[{"id":"fv","name":"Vision","keyless":true,"base_url":")" + fp.base_url() +
                     R"(","models":)" + models + R"(,"vision_models":)" + models + "}]}");
  zt::ServerOptions opt;
  opt.data_dir = data.path;
  return new zt::Server(opt);
}

TEST(VisionRoute, RefusesWhatIsNotAnImageDataUrl) {
  zt::FakeProvider fp;
  zt::TempDir data;
  std::unique_ptr<zt::Server> srv(start(data, fp, R"(["see-1"])"));
  // The prefix is 22 characters long, so the whole URL has 9000001, one more than is accepted. The
  // bmp prefix further down has the same length and gives exactly 9000000.
  const std::string too_long = "data:image/png;base64," + std::string(9000001 - 22, 'A');
  for (const std::string& image : {std::string("data:text/plain;base64,aGk="), std::string("https://x.test/a.png"),
                                    std::string(""), too_long}) {
    zt::HttpResponse r = srv->post("/api/vision", R"({"image":")" + image + R"("})");
    EXPECT_EQ(r.status, 400) << image.substr(0, 40);
    EXPECT_EQ(get_string(parse_json(r.body), "error"), "Attach a PNG, JPEG, WebP or GIF image under 6 MB.");
  }
  // The refusals happen before a model is asked.
  EXPECT_EQ(fp.hits("/chat/completions"), 0);
  EXPECT_EQ(srv->post("/api/vision", "{nope").status, 400);
  // Exactly at the limit, and of a type only the prefix vouches for, it is passed on.
  const std::string at_limit = "data:image/bmp;base64," + std::string(9000000 - 22, 'A');
  EXPECT_EQ(srv->post("/api/vision", R"({"image":")" + at_limit + R"("})").status, 200);
}

TEST(VisionRoute, FallsToTheNextModelAndSendsTheImage) {
  // see-ok shows that the answer is trimmed. see-empty replies with blanks only, which counts as a
  // failure and moves on to the next model.
  zt::FakeProvider fp(R"({"behaviours":{"see-ok":{"text":"  A red square.  "},"see-empty":{"text":"   "}}})");
  zt::TempDir data;
  std::unique_ptr<zt::Server> srv(start(data, fp, R"(["fail-500-a","see-empty","see-ok"])"));
  zt::HttpResponse r = srv->post("/api/vision", R"({"image":")" + k_png + R"("})");
  ASSERT_EQ(r.status, 200) << r.body;
  Json out = parse_json(r.body);
  EXPECT_EQ(get_string(out, "text"), "A red square.");
  EXPECT_NE(get_string(out, "model").find("see-ok"), std::string::npos) << r.body;
  // The last request is the one to see-ok, after the two failed ones.
  Json sent = parse_json(fp.requests_json()).as_array().back();
  Json sent_body = *sent.get("json");
  EXPECT_EQ(sent_body.get("temperature")->as_number(), 0.2);
  // Temperature is compared as a number and then removed, so the exact text below does not depend
  // on how 0.2 is printed.
  sent_body.as_object().erase("temperature");
  // The request gave no prompt, so the built-in one is sent. The image URL goes through unchanged.
  EXPECT_EQ(dump_json(sent_body),
            R"({"max_tokens":900,"messages":[{"content":[{"text":"Describe this image in detail. Transcribe any visible text exactly. Mention charts, numbers, people, objects and layout.","type":"text"},{"image_url":{"url":")" +
                k_png + R"("},"type":"image_url"}],"role":"user"}],"model":"see-ok","stream":false})");
  Json usage = parse_json(srv->get("/api/usage").body);
  const Json& fv = usage.get("providers")->as_array().at(0);
  // All three attempts are recorded, and the blank answer counts as failed beside the HTTP 500.
  EXPECT_EQ(fv.get("requests")->as_number(), 3);
  EXPECT_EQ(fv.get("failed")->as_number(), 2);
}

TEST(VisionRoute, StopsAfterFourFailuresAndNamesTheFirst) {
  zt::FakeProvider fp;
  zt::TempDir data;
  std::unique_ptr<zt::Server> srv(
      start(data, fp, R"(["fail-500-a","fail-500-b","fail-500-c","fail-500-d","fail-500-e"])"));
  // Five models are on offer, but the fifth is never asked: the hit count below is 4.
  zt::HttpResponse r = srv->post("/api/vision", R"({"image":")" + k_png + R"(","prompt":"  "})");
  EXPECT_EQ(r.status, 502);
  const std::string error = get_string(parse_json(r.body), "error");
  // rfind from position 0 can only match at the start, so this checks the prefix.
  EXPECT_EQ(error.rfind("Vision models failed: ", 0), 0u) << error;
  EXPECT_NE(error.find("fail-500-a"), std::string::npos) << error;
  EXPECT_NE(error.find(": HTTP 500 "), std::string::npos) << error;
  EXPECT_EQ(fp.hits("/chat/completions"), 4);
  Json sent = parse_json(fp.requests_json()).as_array().front();
  // A prompt of blanks is sent as it is; the built-in text does not replace it.
  EXPECT_EQ(get_string(sent.get("json")->get("messages")->as_array()[0].get("content")->as_array()[0], "text"), "  ");
}

TEST(VisionRoute, WithoutVisionModelsSaysSo) {
  // No providers.json is written here. The image is a valid one, so the answer is 502 and not the
  // 400 of a bad image.
  zt::Server srv;
  zt::HttpResponse r = srv.post("/api/vision", R"({"image":")" + k_png + R"("})");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(get_string(parse_json(r.body), "error"), "No vision model is available right now.");
}

}  // namespace
