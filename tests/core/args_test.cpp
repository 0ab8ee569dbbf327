/*
 * Runs the argument extractors arg and opt_arg against invocations built by hand and compares the
 * outcome with exact texts. A fixture supplies the backend, configuration and web view that an
 * Invocation refers to, and two adapter functions turn a typed extraction into a closure returning
 * a string, so one table can hold cases of many types. Each case builds a fresh invocation for a
 * fixed command name, runs its closure and compares. Two further tests cover a body of raw bytes
 * and readers passed in by the caller.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bridge/args.hpp"
#include "bridge_harness.hpp"

namespace ovu::testing {
namespace {

using bridge::arg;
using bridge::Invocation;
using bridge::opt_arg;

// Member order matters: shared and webview are initialised from backend and config, so those two
// must be declared first.
struct ArgsFixture : ::testing::Test {
  FakeBackend backend;
  AppConfig config = test_config();
  bridge::Services shared{backend, backend.main_queue(), config, Profile::windows, nullptr};
  std::shared_ptr<bridge::WebViewRef> webview =
      std::make_shared<bridge::WebViewRef>(backend.main_queue(), "main", "main", false, "null");

  // The request carries the full name with its plugin prefix, while Invocation gets the short one.
  // The expected texts below name only the short form. The full name has to be built before
  // command is moved from.
  Invocation invocation(std::string command, bridge::InvokeBody body) {
    bridge::InvokeRequest request;
    request.command = "plugin:event|" + command;
    request.body = std::move(body);
    return Invocation{
        std::move(command), std::move(request), bridge::Responder(), webview, {}, shared};
  }
};

// Renders an extraction as "ok <value as JSON>" or the error text, for one table of cases.
template <class T>
std::function<std::string(const Invocation&)> required(std::string key) {
  // The key is captured by value because the closure is stored in a case table and runs long after
  // this function has returned.
  return [key](const Invocation& inv) -> std::string {
    auto value = arg<T>(inv, key);
    return value ? "ok " + json(*value).dump() : value.error();
  };
}

// Two layers have to be told apart here: the outer result holds a failure, the inner optional
// holds absence. A missing key gives "absent", a wrong type gives the error text, and a present
// "v" gives ok followed by the quoted JSON string.
template <class T>
std::function<std::string(const Invocation&)> optional(std::string key) {
  return [key](const Invocation& inv) -> std::string {
    auto value = opt_arg<T>(inv, key);
    if (!value) return value.error();
    return *value ? "ok " + json(**value).dump() : "absent";
  };
}

// The expected strings are compared whole, so a change in wording, quoting or type name in an
// extractor shows up here. Range cases come in pairs around a limit: 65535 fits u16 and prints
// back, 65536 is an invalid value. A fraction or a string is an invalid type instead, even when
// the string is "7". A body that is an array counts as lacking the key.
TEST_F(ArgsFixture, ExtractsAndReportsEachFailure) {
  struct Case {
    json body;
    std::function<std::string(const Invocation&)> extract;
    std::string expected;
  };
  // Shared start of the errors for key k. Cases with another key or an empty one spell out their
  // text in full.
  const std::string wrap = "invalid args `k` for command `unlisten`: ";
  const std::vector<Case> cases = {
      {{{"event", "x"}},
       required<std::uint32_t>("eventId"),
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
       "eventId"},
      {{{"k", nullptr}},
       required<std::string>("k"),
       wrap + "invalid type: null, expected a string"},
      {json::array({1}), required<std::string>("k"),
       wrap + "command unlisten missing required key k"},
      {{{"k", 1}},
       required<std::string>(""),
       "invalid args `` for command `unlisten`: command unlisten has an argument with no name "
       "with a non-optional value"},
      // Integers, range-checked.
      {{{"k", 65535}}, required<std::uint16_t>("k"), "ok 65535"},
      {{{"k", 65536}},
       required<std::uint16_t>("k"),
       wrap + "invalid value: integer `65536`, expected u16"},
      {{{"k", -1}},
       required<std::uint32_t>("k"),
       wrap + "invalid value: integer `-1`, expected u32"},
      {{{"k", 4294967295u}}, required<std::uint32_t>("k"), "ok 4294967295"},
      {{{"k", -2147483648LL}}, required<std::int32_t>("k"), "ok -2147483648"},
      {{{"k", 2147483648LL}},
       required<std::int32_t>("k"),
       wrap + "invalid value: integer `2147483648`, expected i32"},
      {{{"k", 18446744073709551615ull}}, required<std::uint64_t>("k"), "ok 18446744073709551615"},
      {{{"k", 9223372036854775808ull}},
       required<std::int64_t>("k"),
       wrap + "invalid value: integer `9223372036854775808`, expected i64"},
      {{{"k", -9223372036854775807LL - 1}}, required<std::int64_t>("k"), "ok -9223372036854775808"},
      {{{"k", 1.5}},
       required<std::int32_t>("k"),
       wrap + "invalid type: floating point `1.5`, expected i32"},
      {{{"k", "7"}},
       required<std::uint32_t>("k"),
       wrap + "invalid type: string \"7\", expected u32"},
      // Other shapes.
      {{{"k", 2}}, required<double>("k"), "ok 2.0"},
      {{{"k", "2"}}, required<double>("k"), wrap + "invalid type: string \"2\", expected f64"},
      {{{"k", 1}}, required<bool>("k"), wrap + "invalid type: integer `1`, expected a boolean"},
      {{{"k", {"a", "b"}}}, required<std::vector<std::string>>("k"), "ok [\"a\",\"b\"]"},
      {{{"k", {"a", 1}}},
       required<std::vector<std::string>>("k"),
       wrap + "invalid type: integer `1`, expected a string"},
      {{{"k", {{"a", 1}}}},
       required<std::vector<std::string>>("k"),
       wrap + "invalid type: map, expected a sequence"},
      {{{"k", {{"a", 1}}}}, required<json>("k"), "ok {\"a\":1}"},
      // Optional arguments: missing or null are absent; a wrong value still fails.
      {json::object(), optional<std::string>("k"), "absent"},
      {{{"k", nullptr}}, optional<std::string>("k"), "absent"},
      {{{"k", "v"}}, optional<std::string>("k"), "ok \"v\""},
      {{{"k", false}},
       optional<std::string>("k"),
       wrap + "invalid type: boolean `false`, expected a string"},
      {json::object(), optional<std::string>(""), "absent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump() + " -> " + c.expected);
    // The body is copied into the invocation, so the trace text and the case stay intact for the
    // failure message.
    EXPECT_EQ(c.extract(invocation("unlisten", c.body)), c.expected);
  }
}

// With a bytes payload even an optional argument is an error and not absent, and both extractors
// give the same text.
TEST_F(ArgsFixture, RawBodyRefusesEveryKeyedArgument) {
  auto inv = invocation("upload", Bytes{1, 2});
  const std::string text =
      "invalid args `data` for command `upload`: command upload expected a value for key data "
      "but the IPC call used a bytes payload";
  EXPECT_EQ(required<std::string>("data")(inv), text);
  EXPECT_EQ(optional<std::string>("data")(inv), text);
}

TEST_F(ArgsFixture, CustomReadersWrapTheirOwnText) {
  // The reader tests the type before calling get, so a value that is not an integer becomes its
  // error text and never reaches the conversion.
  auto even = [](const json& v) -> Result<int> {
    if (!v.is_number_integer() || v.get<int>() % 2 != 0) return error("expected an even number");
    return v.get<int>();
  };
  auto inv = invocation("set_count", json{{"count", 3}, {"other", 4}});
  // 3 is odd, so the reader fails, and its bare text comes back behind the usual prefix naming key
  // and command.
  auto count = arg<int>(inv, "count", even);
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error(), "invalid args `count` for command `set_count`: expected an even number");
  auto other = opt_arg<int>(inv, "other", even);
  ASSERT_TRUE(other);
  // Compares an optional with 4, which also fails if the optional is empty.
  EXPECT_EQ(*other, 4);
}

}  // namespace
}  // namespace ovu::testing
