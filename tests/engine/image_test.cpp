// The image and resources groups from a real page in the real shell, with the grants the shell
// ships for `main`.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/engine/harness.hpp"

namespace ovu::engine_test {
namespace {

using nlohmann::json;

// `settle` turns a refused call into an `error` string, so the page still reports when a command
// fails. The object literal is evaluated in order and each await finishes before the next starts,
// which puts `close` ahead of `closeAgain` and `sizeAfter`. The second image passes three bytes
// for a 1 by 1 size without `settle`: were it refused, no report would come.
TEST_F(ShellEngineTest, APageCreatesReadsAndClosesAnImage) {
  ASSERT_NO_FATAL_FAILURE(
      make_shell(Page{"<!doctype html><html><body><script>" + std::string(kReportScript) + R"js(
    const I = window.__ORVEK_INTERNALS__;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error: String(error) }));
    (async () => {
      const rid = await I.invoke('plugin:image|new', { rgba: [255, 0, 0, 255, 0, 255, 0, 128],
                                                       width: 2, height: 1 });
      const other = await I.invoke('plugin:image|new', { rgba: [1, 2, 3], width: 1, height: 1 });
      report({
        rid, other,
        rgba: await I.invoke('plugin:image|rgba', { rid }),
        size: await I.invoke('plugin:image|size', { rid }),
        badByte: await settle(I.invoke('plugin:image|new', { rgba: [256], width: 1, height: 1 })),
        fromPath: await settle(I.invoke('plugin:image|from_path', { path: '/etc/hostname' })),
        close: await settle(I.invoke('plugin:resources|close', { rid })),
        closeAgain: await settle(I.invoke('plugin:resources|close', { rid })),
        sizeAfter: await settle(I.invoke('plugin:image|size', { rid })),
      });
    })();
  )js" + "</script></body></html>",
                      "text/html; charset=utf-8",
                      {}}));
  auto started = shell->setup();
  ASSERT_TRUE(started.ok()) << started.error();

  const json r = next_report_json();
  ASSERT_TRUE(r.is_object()) << r.dump();
  ASSERT_TRUE(r["rid"].is_number_unsigned()) << r.dump();
  // The shell picks the id, so the expected message is built from the number the page reported.
  const std::string invalid = "The resource id " + r["rid"].dump() + " is invalid.";
  EXPECT_NE(r["rid"], r["other"]);
  EXPECT_EQ(r["rgba"], json({255, 0, 0, 255, 0, 255, 0, 128}));
  EXPECT_EQ(r["size"], json({{"width", 2}, {"height", 1}}));
  EXPECT_EQ(r["badByte"]["error"],
            "invalid args `rgba` for command `new`: invalid value: integer `256`, expected an "
            "integer from 0 to 255");
  EXPECT_TRUE(r["fromPath"]["error"].get<std::string>().find("not supported") != std::string::npos)
      << r["fromPath"].dump();
  // A command without a result resolves to null. Had it been undefined, JSON.stringify would have
  // dropped the key and left an empty object.
  EXPECT_EQ(r["close"], json({{"value", nullptr}}));
  EXPECT_EQ(r["closeAgain"]["error"], invalid);
  // The closed id fails for the image commands too, not just for a second close.
  EXPECT_EQ(r["sizeAfter"]["error"], invalid);
}

}  // namespace
}  // namespace ovu::engine_test
