// Resource tables, the image value pages send, the icon checks, and the "image" and
// "resources" command groups as a page calls them.

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/context.hpp"
#include "app/shell.hpp"
#include "bridge/js_image.hpp"
#include "bridge/resources.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

using bridge::ImageResource;
using bridge::Resource;
using bridge::ResourceTable;

// Hands out the given rids, in order, as the random source would.
bridge::RandomSource scripted(std::deque<std::uint32_t> rids) {
  // Each call uses up one rid from the captured list, so the lambda has to be mutable. A test can
  // therefore tell from the rids handed out how often the table drew.
  return [rids = std::move(rids)](std::span<std::uint8_t> out) mutable -> Status {
    // A used-up script reports an error, which is how the tests provoke a failing random source.
    if (rids.empty()) return error("random source failed: exhausted");
    const std::uint32_t rid = rids.front();
    rids.pop_front();
    // Writes the rid low byte first: 77 becomes 77, 0, 0, 0. The buffer may hold at most four
    // bytes, as shifting a 32-bit value by 32 or more is undefined.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(rid >> (8 * i));
    return ok_status();
  };
}

// Counts its closed() calls in an integer owned by the test, so the count can still be read after
// the resource itself is gone.
struct Watched : Resource {
  explicit Watched(int& count) : closes(count) {}
  void closed() override { ++closes; }
  // Being a reference, it needs the test's counter to outlive the resource.
  int& closes;
};

// Wraps the pixels without comparing their number to the size, so tests can also build images that
// don't add up.
std::shared_ptr<ImageResource> image_of(std::uint32_t w, std::uint32_t h, platform::Bytes rgba) {
  return std::make_shared<ImageResource>(platform::Image{w, h, std::move(rgba)});
}

// Follows two resources of different types through one table: typed lookup, closing, and a second
// close. The scripted rids make the expected ids fixed: the image gets 0 and the watched resource
// 77.
TEST(ResourceTable, GetChecksTheTypeAndCloseNotifiesAndReleasesOnlyTheTablesShare) {
  ResourceTable table(scripted({0, 77}));
  int closes = 0;
  auto watched = std::make_shared<Watched>(closes);
  ASSERT_EQ(table.add(image_of(1, 1, {1, 2, 3, 4})).value(), 0u);  // rid 0 is a rid like any
  ASSERT_EQ(table.add(watched).value(), 77u);

  EXPECT_EQ(table.get<ImageResource>(0).value()->image().rgba, (platform::Bytes{1, 2, 3, 4}));
  EXPECT_EQ(table.get<Watched>(77).value(), watched);
  // Rid 77 exists but holds another type, while 5 was never handed out. Both give the same
  // message, so a caller can't tell the two cases apart.
  for (std::uint32_t rid : {77u, 5u}) {
    EXPECT_EQ(table.get<ImageResource>(rid).error(),
              "The resource id " + std::to_string(rid) + " is invalid.");
  }

  // A weak pointer observes the resource without keeping it alive, which makes it possible to see
  // who still owns it.
  std::weak_ptr<Watched> weak = watched;
  EXPECT_TRUE(table.close(77).ok());
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(weak.expired());  // still held here
  watched.reset();
  // The test's own pointer was the last one, which proves that close() had already dropped the
  // table's share.
  EXPECT_TRUE(weak.expired());
  // A second close fails and does not notify again, so the counter stays at 1. The image under rid
  // 0 is untouched and leaves the size at 1.
  EXPECT_EQ(table.close(77).error(), "The resource id 77 is invalid.");
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(table.size(), 1u);
}

// The first add takes 9. The second draws 9 twice, finds it in use both times and settles on 4.
// The third meets the exhausted script, and its error reaches the caller with nothing added to the
// table.
TEST(ResourceTable, RedrawsATakenRidAndReportsAFailingRandomSource) {
  ResourceTable table(scripted({9, 9, 9, 4}));
  EXPECT_EQ(table.add(std::make_shared<Resource>()).value(), 9u);
  EXPECT_EQ(table.add(std::make_shared<Resource>()).value(), 4u);
  EXPECT_EQ(table.add(std::make_shared<Resource>()).error(), "random source failed: exhausted");
  EXPECT_EQ(table.size(), 2u);
}

// Uses the table's default random source, so the rids can't be predicted and only their spread is
// checked.
TEST(ResourceTable, SystemRidsAreDistinctAndNotSequential) {
  ResourceTable table;
  std::vector<std::uint32_t> rids;
  for (int i = 0; i < 16; ++i) rids.push_back(table.add(std::make_shared<Resource>()).value());
  EXPECT_EQ(std::set<std::uint32_t>(rids.begin(), rids.end()).size(), rids.size());
  int steps_of_one = 0;
  // The comparison adds 1 for each neighbouring pair that goes up by exactly one. Sequential rids
  // would score 15 in 16 draws.
  for (std::size_t i = 1; i < rids.size(); ++i) steps_of_one += rids[i] == rids[i - 1] + 1;
  // Leaves room for a chance pair or two, since real random values may happen to be neighbours.
  EXPECT_LT(steps_of_one, 3);
}

// Feeds each shape of value to the reader. Rid 42 holds a 2 by 1 image of 8 bytes and rid 43 a
// resource that is not an image, so a number can succeed, hit the wrong type or miss altogether.
TEST(JsImage, EachFormInOrderWithItsMessage) {
  ResourceTable table(scripted({42, 43}));
  ASSERT_TRUE(table.add(image_of(2, 1, {1, 2, 3, 4, 5, 6, 7, 8})).ok());
  ASSERT_TRUE(table.add(std::make_shared<Resource>()).ok());
  const std::string mismatch = "data did not match any variant of untagged enum JsImage";
  struct Case {
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, and
    // other lists become arrays. So {256, 0} is an array, refused because 256 doesn't fit a byte,
    // and 4294967296 is one more than a 32-bit rid can hold.
    json value;
    std::string expected;  // "WxH:bytes" or the error
  } cases[] = {
      {"icon.png", "expected RGBA image data, found a file path"},
      {"", "expected RGBA image data, found a file path"},
      {json::array(), "expected RGBA image data, found raw bytes"},
      {{137, 80, 78, 71}, "expected RGBA image data, found raw bytes"},
      {42, "2x1:8"},
      {43, "The resource id 43 is invalid."},
      {7, "The resource id 7 is invalid."},
      {{{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}, {"extra", true}}, "1x1:4"},
      // Raw pixels are taken as they are; the icon checks judge them later.
      {{{"rgba", {1, 2, 3}}, {"width", 0}, {"height", 9}}, "0x9:3"},
      {{256, 0}, mismatch},
      {{-1}, mismatch},
      {{1.5}, mismatch},
      {-1, mismatch},
      {4294967296, mismatch},
      {42.0, mismatch},
      {nullptr, mismatch},
      {true, mismatch},
      {json::object(), mismatch},
      {{{"rgba", {1, 2, 3, 4}}, {"width", 1}}, mismatch},
      {{{"rgba", {1, 2, 3, 400}}, {"width", 1}, {"height", 1}}, mismatch},
      {{{"rgba", "AQID"}, {"width", 1}, {"height", 1}}, mismatch},
      {{{"rgba", {1, 2, 3, 4}}, {"width", -1}, {"height", 1}}, mismatch},
  };
  for (const auto& c : cases) {
    auto image = bridge::read_js_image(c.value, table);
    // Folds both outcomes into one string, so a single comparison covers images and errors alike.
    const std::string got = image ? std::to_string(image->width) + "x" +
                                        std::to_string(image->height) + ":" +
                                        std::to_string(image->rgba.size())
                                  : image.error();
    EXPECT_EQ(got, c.expected) << c.value.dump();
  }
}

// Some rows break two rules at once to fix the order of the checks. The 0x3 image also has 3
// bytes, which is not a multiple of 4, yet the zero dimension is reported. The 1x1 image with 3
// bytes is told about the length and not about the pixel count. In the 3x2 row, 16 bytes make 4
// pixels where 6 are needed.
TEST(IconChecks, InOrderWithTheirTexts) {
  struct Case {
    platform::Image image;
    std::string expected;  // empty: accepted
  } cases[] = {
      {{2, 2, platform::Bytes(16, 9)}, ""},
      {{0, 3, {1, 2, 3}}, "The specified dimensions (0x3) must be greater than zero."},
      {{4, 0, {}}, "The specified dimensions (4x0) must be greater than zero."},
      {{1, 1, {1, 2, 3}},
       "The length of the `rgba` argument (3) isn't divisible by 4, making it impossible to "
       "interpret as 32bpp RGBA pixels."},
      {{3, 2, platform::Bytes(16, 0)},
       "The specified dimensions (3x2) don't match the number of pixels supplied by the `rgba` "
       "argument (4). For those dimensions, the expected pixel count is 6."},
      // The product is taken in 64 bits: 65536 x 65536 does not wrap to 0 pixels.
      {{65536, 65536, {}},
       "The specified dimensions (65536x65536) don't match the number of pixels supplied by the "
       "`rgba` argument (0). For those dimensions, the expected pixel count is 4294967296."},
  };
  for (const auto& c : cases) {
    auto checked = bridge::check_icon(c.image);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.expected)
        << c.image.width << "x" << c.image.height;
  }
}

// ---- the commands, as pages call them

std::string ok(std::string_view json_text) {
  return "window.__ORVEK_INTERNALS__.runCallback(11, " + std::string(json_text) + ")";
}
// The number a successful answer carries.
std::optional<std::uint32_t> answered_number(const std::string& answer) {
  const std::string head = "window.__ORVEK_INTERNALS__.runCallback(11, ";
  // An error answer runs callback 22 and so fails the prefix test, which turns it into an empty
  // optional.
  if (!answer.starts_with(head) || !answer.ends_with(")")) return std::nullopt;
  // std::stoul reads the digits and stops at the closing bracket. It throws if the answer doesn't
  // begin with a number, so this is only for commands that answer with one.
  return static_cast<std::uint32_t>(std::stoul(answer.substr(head.size())));
}
std::string failed(std::string_view text) {
  // Dumping the text as JSON adds the quotes and escapes inner ones, so a message containing "1"
  // matches the script the page would receive.
  return "window.__ORVEK_INTERNALS__.runCallback(22, " + json(text).dump() + ")";
}

// Runs the commands the way a page does: a message is posted to a fake web view, pending work is
// run, and the script evaluated in reply is compared as text. Two views are open, so tests can
// show that one can't reach the other's resources.
struct ImageCommands : ::testing::Test {
  Harness h;
  FakeWebView* main = nullptr;
  FakeWebView* other = nullptr;

  // Grants the commands first, then starts the harness, and registers the extra group through the
  // bridge afterwards. The two views are opened last.
  void SetUp() override {
    for (const char* command : {"new", "rgba", "size", "from_bytes", "from_path"}) {
      h.allowed[std::string("plugin:image|") + command] = {local_grant({"*"})};
    }
    h.allowed["plugin:resources|close"] = {local_grant({"*"})};
    h.allowed["plugin:probe|add_other"] = {local_grant({"*"})};
    h.start();
    // Something that is not an image, in the caller's own table.
    h.bridge->registry().add(bridge::CommandGroup(
        "probe", {bridge::call("add_other", [](const bridge::Invocation& inv) -> Result<json> {
          // Adds to the table of the calling view, so a later image lookup there finds the rid but
          // with the wrong type, not an absent entry.
          auto rid = inv.webview->resources().add(std::make_shared<Resource>());
          if (!rid) return error(rid.error());
          return json(*rid);
        })}));
    main = &h.open();
    other = &h.open("other", "other");
  }

  // The one script the call evaluated in `view`: its answer.
  std::string call(FakeWebView& view, std::string_view command, const json& args) {
    view.post_message(Harness::message("plugin:" + std::string(command), args),
                      std::string(kFrontend));
    // The answer is read only after the queued work has run.
    h.backend.run_pending();
    auto scripts = view.take_evaluated();
    // Exactly one script is expected, so a command that answers twice or not at all fails here.
    // EXPECT is used because ASSERT returns without a value and can't be used in a function that
    // returns a string.
    EXPECT_EQ(scripts.size(), 1u) << command;
    // Guards back(), which is undefined on an empty list. The failure has been recorded by then.
    return scripts.empty() ? std::string() : scripts.back();
  }

  // Creates an image through the command itself and gives back its rid.
  std::uint32_t create(FakeWebView& view, const json& args) {
    const std::string answer = call(view, "image|new", args);
    const auto rid = answered_number(answer);
    EXPECT_TRUE(rid.has_value()) << answer;
    // Since 0 is also a valid rid, the result alone doesn't show a failure. The EXPECT above does.
    return rid.value_or(0);
  }
};

// Sends pixels through a create and read round trip. They include 0 and 255, the ends of the byte
// range, and must come back in the same order.
TEST_F(ImageCommands, NewAnswersARidThatRgbaAndSizeReadBack) {
  const json pixels = {1, 2, 3, 4, 255, 0, 128, 7};
  const auto rid = create(*main, {{"rgba", pixels}, {"width", 2}, {"height", 1}});
  EXPECT_EQ(call(*main, "image|rgba", {{"rid", rid}}), ok("[1,2,3,4,255,0,128,7]"));
  EXPECT_EQ(call(*main, "image|size", {{"rid", rid}}), ok(R"({"width":2,"height":1})"));

  // No relation between bytes and size is demanded until the image becomes an icon.
  const auto odd = create(*main, {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}});
  // A second image gets a rid of its own, although 3 bytes can't fill its 1 by 1 size.
  EXPECT_NE(odd, rid);
  EXPECT_EQ(call(*main, "image|size", {{"rid", odd}}), ok(R"({"width":1,"height":1})"));
  const auto empty = create(*main, {{"rgba", json::array()}, {"width", 0}, {"height", 0}});
  EXPECT_EQ(call(*main, "image|rgba", {{"rid", empty}}), ok("[]"));

  // Another web view's table does not hold it.
  EXPECT_EQ(call(*other, "image|rgba", {{"rid", rid}}),
            failed("The resource id " + std::to_string(rid) + " is invalid."));
}

// Each row expects the full error text. It names the offending key and the command without its
// "image|" prefix. An element that is no byte and a value that is no array get different messages,
// and the limits are tried from both sides: -1 and 300 for bytes, -3 and 4294967296 for 32-bit
// numbers.
TEST_F(ImageCommands, BadArgumentsNameTheirKeyAndAddNothing) {
  const std::string byte = "expected an integer from 0 to 255";
  struct Case {
    std::string command;
    json args;
    std::string error;
  } cases[] = {
      {"new",
       {{"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: command new missing required key rgba"},
      {"new",
       {{"rgba", {1, 300}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid value: integer `300`, " + byte},
      {"new",
       {{"rgba", {1, -1}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid value: integer `-1`, " + byte},
      {"new",
       {{"rgba", {1, 2.5}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid type: floating point `2.5`, " + byte},
      {"new",
       {{"rgba", {"1"}}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid type: string \"1\", " + byte},
      {"new",
       {{"rgba", "AQID"}, {"width", 1}, {"height", 1}},
       "invalid args `rgba` for command `new`: invalid type: string \"AQID\", expected an array "
       "of integers from 0 to 255"},
      {"new",
       {{"rgba", json::array()}, {"height", 1}},
       "invalid args `width` for command `new`: command new missing required key width"},
      {"new",
       {{"rgba", json::array()}, {"width", 4294967296}, {"height", 1}},
       "invalid args `width` for command `new`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"new",
       {{"rgba", json::array()}, {"width", 1}, {"height", "1"}},
       "invalid args `height` for command `new`: invalid type: string \"1\", expected u32"},
      {"rgba", json::object(),
       "invalid args `rid` for command `rgba`: command rgba missing required key rid"},
      {"size",
       {{"rid", -3}},
       "invalid args `rid` for command `size`: invalid value: integer `-3`, expected u32"},
      {"rgba", {{"rid", 12}}, "The resource id 12 is invalid."},
      {"from_bytes",
       {{"bytes", {1, 2}}},
       "creating an image from encoded bytes is not supported: this shell has no image "
       "decoders; send RGBA pixels to `new` instead"},
      {"from_path",
       {{"path", "/tmp/a.png"}},
       "creating an image from a file path is not supported: this shell has no image decoders; "
       "send RGBA pixels to `new` instead"},
  };
  // The rows are independent of each other, and EXPECT lets the remaining ones run after a
  // mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(call(*main, "image|" + c.command, c.args), failed(c.error)) << c.command;
  }
}

// Puts a resource that is not an image into the caller's own table and asks for it as an image.
// The answer must read the same as for a rid that doesn't exist.
TEST_F(ImageCommands, SizeOfARidHoldingAnotherTypeFailsLikeAnAbsentOne) {
  const auto foreign = answered_number(call(*main, "probe|add_other", json::object()));
  // Has to stop the test on failure, because the optional is dereferenced below.
  ASSERT_TRUE(foreign.has_value());
  for (const char* command : {"image|size", "image|rgba"}) {
    EXPECT_EQ(call(*main, command, {{"rid", *foreign}}),
              failed("The resource id " + std::to_string(*foreign) + " is invalid."));
  }
  // A closed image is gone for every command.
  const auto image = create(*main, {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}});
  EXPECT_EQ(call(*main, "resources|close", {{"rid", image}}), ok("null"));
  EXPECT_EQ(call(*main, "image|size", {{"rid", image}}),
            failed("The resource id " + std::to_string(image) + " is invalid."));
}

// Places one resource in each table the caller can reach, its web view's, its window's and the
// application's, and one in another window's. The first three can be closed exactly once, the last
// not at all.
TEST_F(ImageCommands, CloseLooksInTheWebViewThenTheWindowThenTheApplicationOnce) {
  auto& shared = *h.bridge->services().resources;
  const auto own = create(*main, {{"rgba", {1}}, {"width", 1}, {"height", 1}});
  int window_closes = 0;
  int app_closes = 0;
  const auto in_window = shared.window("main")->add(std::make_shared<Watched>(window_closes));
  const auto in_app = shared.app().add(std::make_shared<Watched>(app_closes));
  const auto elsewhere = shared.window("other")->add(std::make_shared<Resource>());
  // Checks the three results before their rids are read through the dereferences below.
  ASSERT_TRUE(in_window && in_app && elsewhere);

  for (std::uint32_t rid : {own, *in_window, *in_app}) {
    EXPECT_EQ(call(*main, "resources|close", {{"rid", rid}}), ok("null")) << rid;
    // The repeated close must fail, which shows that the first one really removed the entry.
    EXPECT_EQ(call(*main, "resources|close", {{"rid", rid}}),
              failed("The resource id " + std::to_string(rid) + " is invalid."));
  }
  // Two close attempts were made on each, but only the successful one may notify.
  EXPECT_EQ(window_closes, 1);
  EXPECT_EQ(app_closes, 1);
  // Another window's table is not the caller's.
  EXPECT_EQ(call(*main, "resources|close", {{"rid", *elsewhere}}),
            failed("The resource id " + std::to_string(*elsewhere) + " is invalid."));
  // The refused close must also leave the other window's resource in place.
  EXPECT_EQ(shared.find_window("other")->size(), 1u);
  // A rid sent as text is refused, not converted to a number.
  EXPECT_EQ(call(*main, "resources|close", {{"rid", "1"}}),
            failed("invalid args `rid` for command `close`: invalid type: string \"1\", "
                   "expected u32"));
}

// Destroys a window through the backend and checks that its table, and the resource inside, go
// with it.
TEST(ShellResources, AWindowsTableGoesWithTheWindow) {
  FakeBackend backend{Profile::linux};
  AppContext context = build_app_context("http://127.0.0.1:4321/");
  Shell shell{backend, context, "k"};
  ASSERT_TRUE(shell.setup().ok());
  auto& shared = *shell.bridge().services().resources;
  auto resource = std::make_shared<Resource>();
  std::weak_ptr<Resource> weak = resource;
  // Moving the pointer in leaves the table as the only owner. A copy kept here would hold the
  // resource alive and spoil the last check.
  ASSERT_TRUE(shared.window("main")->add(std::move(resource)).ok());
  backend.window("main")->destroy();
  // Runs the work queued by the backend before the result is examined.
  backend.run_pending();
  // The lookup must give null, so a table that was merely emptied would not pass.
  EXPECT_EQ(shared.find_window("main"), nullptr);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace ovu::testing
