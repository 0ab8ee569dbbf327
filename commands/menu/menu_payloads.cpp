/*
 * Decodes menu descriptions from JSON and builds shared menu nodes from them, in two passes. The
 * first turns the value into NodeSpec trees and creates no nodes, because an item is tried as
 * several forms until one fits. The second, build, walks the finished spec, draws ids from Menus,
 * makes the nodes, looks up references to existing ones and binds handler channels. build_new runs
 * both passes, read_menu_icon does the same for a single icon, and build_default_menu puts its
 * menu together in code without any JSON.
 */
#include "commands/menu/menu_payloads.hpp"

#include <utility>
#include <vector>

#include "bridge/args.hpp"
#include "bridge/js_image.hpp"
#include "model/json_read.hpp"
#include "model/menu_values.hpp"

namespace ovu::commands {

namespace {

using Json = nlohmann::json;
using platform::MenuKind;
using platform::MenuNode;
using NodePtr = std::shared_ptr<MenuNode>;

// An icon as decoded: its image, or the failure that resolving it met, which fails the command
// only when the object is built.
struct IconSpec {
  // There are three states: an image, a failure text, or neither, which stands for a system icon
  // name and leaves the node without an icon.
  std::optional<platform::Image> image;
  std::optional<std::string> failure;
};

struct PredefinedSpec {
  platform::PredefinedItem item = platform::PredefinedItem::separator;
  bool about = false;
  AboutMetadata metadata;
  std::optional<IconSpec> icon;  // the About dialog's
};

// One object to build, or (with `ref`) one to look up.
struct NodeSpec {
  // When this is set, build looks the node up and ignores the other fields.
  std::optional<ItemRef> ref;
  MenuKind kind = MenuKind::item;
  std::optional<std::string> id;
  std::optional<std::string> text;
  // The initial values here are what an omitted field means, so an item without `enabled` is
  // enabled.
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::optional<IconSpec> icon;
  std::optional<PredefinedSpec> predefined;
  // Checked while decoding but kept as text; the channel itself is made in build.
  std::optional<std::string> handler;  // a channel value
  std::vector<NodeSpec> items;
};

// A field that may be absent or null.
template <class T, class Reader>
Result<std::optional<T>> optional_field(const Json& object, std::string_view key, Reader reader) {
  // Absent and null both succeed with an empty optional; an error means the field was there and
  // the reader refused it.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<T>();
  Result<T> value = reader(*it);
  if (!value) return error(value.error());
  return std::optional<T>(std::move(*value));
}

template <class T, class Reader>
Result<T> required_field(const Json& object, std::string_view key, Reader reader) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return missing_field(key);
  return reader(*it);
}

// Shares optional_field's idea of absence, so a required field given as null counts as missing.
bool has_value(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && !it->is_null();
}

Result<std::string> read_channel_value(const Json& value) {
  auto text = read_string(value);
  if (!text) return error(text.error());
  // The parse serves as a test and its result is dropped: making a channel now would be too early,
  // as the form being tried may yet be given up.
  if (!bridge::parse_channel_value(*text))
    return error(bridge::invalid_channel_value_message(*text));
  return *text;
}

Result<std::vector<std::string>> read_strings(const Json& value) {
  if (!value.is_array()) return type_error(value, "a sequence");
  std::vector<std::string> out;
  for (const auto& element : value) {
    auto text = read_string(element);
    if (!text) return error(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// An image value: only a value of no image form fails the decoding (with `mismatch`); one that
// has a form but cannot be resolved fails when its object is built.
Result<IconSpec> read_image_spec(const Json& value, const bridge::ResourceTable& table,
                                 std::string_view mismatch) {
  auto image = bridge::read_js_image(value, table);
  if (image) return IconSpec{std::move(*image), std::nullopt};
  // The error text is what tells the two cases apart, so it is compared with the reader's own
  // constant before `mismatch` replaces it.
  if (image.error() == bridge::kJsImageMismatch) return error(std::string(mismatch));
  // Counts as decoded, so read_payload can settle on this form and the failure surfaces in
  // build_icon, instead of sending the object on to a later form.
  return IconSpec{std::nullopt, image.error()};
}

Result<IconSpec> read_icon_spec(const Json& value, const bridge::ResourceTable& table) {
  // The empty spec still counts as a present icon, so an object with just `text` and a system icon
  // name decodes as an icon item, with no image.
  if (value.is_string() && is_system_icon_name(value.get_ref<const std::string&>()))
    return IconSpec{};
  return read_image_spec(value, table, kIconMismatch);
}

// The icon leaves through the `icon` argument, apart from the metadata, because it may carry a
// failure that is held back until the build. Null metadata is valid and leaves everything empty.
Result<AboutMetadata> read_about_metadata(const Json& value, std::optional<IconSpec>& icon,
                                          const bridge::ResourceTable& table) {
  AboutMetadata metadata;
  if (value.is_null()) return metadata;
  if (!value.is_object()) return type_error(value, "struct AboutMetadata");
  auto text = [&](std::string_view key, std::optional<std::string>& out) -> Status {
    auto read = optional_field<std::string>(value, key, read_string);
    if (!read) return error(read.error());
    out = std::move(*read);
    return ok_status();
  };
  // Fields whose value is dropped are still read, into this one slot, so a wrong type in
  // `comments` or `credits` fails the decoding as it would in `name`.
  std::optional<std::string> ignored;
  for (auto [key, out] :
       {std::pair<std::string_view, std::optional<std::string>*>{"name", &metadata.name},
        {"version", &metadata.version},
        {"shortVersion", &ignored},
        {"comments", &ignored},
        {"copyright", &ignored},
        {"license", &metadata.license},
        {"website", &metadata.website},
        {"websiteLabel", &metadata.website_label},
        {"credits", &ignored}}) {
    if (auto read = text(key, *out); !read) return error(read.error());
  }
  auto authors = optional_field<std::vector<std::string>>(value, "authors", read_strings);
  if (!authors) return error(authors.error());
  metadata.authors = std::move(*authors);
  auto image = optional_field<IconSpec>(value, "icon", [&](const Json& v) {
    return read_image_spec(v, table, bridge::kJsImageMismatch);
  });
  if (!image) return error(image.error());
  icon = std::move(*image);
  return metadata;
}

// "Copy", ... or {"About": metadata}.
Result<PredefinedSpec> read_predefined(const Json& value, const bridge::ResourceTable& table) {
  PredefinedSpec spec;
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    auto item = predefined_item_named(name);
    if (!item) {
      return unknown_variant(
          name, {"Separator", "Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo", "Minimize",
                 "Maximize", "Fullscreen", "Hide", "HideOthers", "ShowAll", "CloseWindow", "Quit",
                 "About", "Services", "BringAllToFront"});
    }
    spec.item = *item;
    return spec;
  }
  // Exactly one key is allowed, so an extra key beside `About` is an error. The test for the key
  // must come before the indexing below, which on a const JSON object requires the key to exist.
  if (value.is_object() && value.size() == 1 && value.contains("About")) {
    spec.item = platform::PredefinedItem::about;
    spec.about = true;
    auto metadata = read_about_metadata(value["About"], spec.icon, table);
    if (!metadata) return error(metadata.error());
    spec.metadata = std::move(*metadata);
    return spec;
  }
  return type_error(value, "enum PredefinedMenuItem");
}

// Reads the fields of `fields` that `spec`'s form declares.
enum Field : unsigned {
  // Each field is one bit, so sets of fields combine with `|`: a check item requires kText |
  // kChecked, which is 2 + 8 = 10, and read_fields tests the single bits.
  kId = 1,
  kText = 2,
  kEnabled = 4,
  kChecked = 8,
  kAccelerator = 16,
  kIcon = 32,
  kHandler = 64,
  kItems = 128,
  kItem = 256,
};

// Declared ahead because the readers call each other in a circle: read_fields reads `items`
// through read_payloads, which comes back to read_fields for the objects in the array.
Result<std::vector<NodeSpec>> read_payloads(const Json& value, const bridge::ResourceTable& table);

// `fields` says what to look at and `required` what must be there; a key outside `fields` is
// ignored, whatever it holds. A failure can leave `spec` partly filled, so callers must drop it
// then.
Status read_fields(const Json& object, unsigned fields, unsigned required, NodeSpec& spec,
                   const bridge::ResourceTable& table) {
  auto need = [&](Field f, std::string_view key) -> Status {
    if ((required & f) && !has_value(object, key)) return missing_field(key);
    return ok_status();
  };
  auto take_string = [&](Field f, std::string_view key, std::optional<std::string>& out,
                         auto reader) -> Status {
    if (!(fields & f)) return ok_status();
    if (auto present = need(f, key); !present) return present;
    auto read = optional_field<std::string>(object, key, reader);
    if (!read) return error(read.error());
    out = std::move(*read);
    return ok_status();
  };
  auto take_bool = [&](Field f, std::string_view key, bool& out) -> Status {
    if (!(fields & f)) return ok_status();
    if (auto present = need(f, key); !present) return present;
    auto read = optional_field<bool>(object, key, read_bool);
    if (!read) return error(read.error());
    if (*read) out = **read;
    return ok_status();
  };
  // The list is evaluated in full, left to right, before the loop starts, so all six readers run
  // and the first failure in this order is the one returned.
  for (Status step :
       {take_string(kId, "id", spec.id, read_string),
        take_string(kText, "text", spec.text, read_string),
        take_bool(kEnabled, "enabled", spec.enabled), take_bool(kChecked, "checked", spec.checked),
        take_string(kAccelerator, "accelerator", spec.accelerator, read_string),
        take_string(kHandler, "handler", spec.handler, read_channel_value)}) {
    if (!step) return step;
  }
  if (fields & kIcon) {
    if (auto present = need(kIcon, "icon"); !present) return present;
    auto icon = optional_field<IconSpec>(object, "icon",
                                         [&](const Json& v) { return read_icon_spec(v, table); });
    if (!icon) return error(icon.error());
    spec.icon = std::move(*icon);
  }
  if (fields & kItem) {
    if (auto present = need(kItem, "item"); !present) return present;
    auto item = optional_field<PredefinedSpec>(
        object, "item", [&](const Json& v) { return read_predefined(v, table); });
    if (!item) return error(item.error());
    spec.predefined = std::move(*item);
  }
  // Read last, so nested arrays are decoded only after the simpler fields have passed.
  if (fields & kItems) {
    if (auto present = need(kItems, "items"); !present) return present;
    auto items = optional_field<std::vector<NodeSpec>>(
        object, "items", [&](const Json& v) { return read_payloads(v, table); });
    if (!items) return error(items.error());
    if (*items) spec.items = std::move(**items);
  }
  return ok_status();
}

// One element of an `items` array: the forms are tried in a fixed order and the first that
// decodes is taken, so an object that fails as one form may still be another (a check item
// with a malformed `checked` is a plain item). Trying a form only reads: nothing is created
// until the whole array has decoded.
Result<NodeSpec> read_payload(const Json& value, const bridge::ResourceTable& table) {
  NodeSpec spec;
  if (value.is_array()) {
    // An array can only be a reference here. The reader's own error is dropped in favour of the
    // general mismatch text.
    if (auto ref = read_item_ref(value)) {
      spec.ref = *ref;
      return spec;
    }
    return error(std::string(kPayloadMismatch));
  }
  if (!value.is_object()) return error(std::string(kPayloadMismatch));
  struct Form {
    MenuKind kind;
    unsigned fields;
    unsigned required;
  };
  constexpr unsigned kPlain = kHandler | kId | kText | kEnabled | kAccelerator;
  // The order decides between overlapping forms, since each ignores keys it does not declare. An
  // object with `text`, a valid `checked` and `items` is a check item, and its `items` are
  // dropped. {"text":"More","items":[5]} fails as a submenu because 5 is no payload, fails as an
  // icon item for lack of `icon`, and ends as a plain item named More.
  static constexpr Form kForms[] = {
      {MenuKind::predefined, kItem | kText, kItem},
      {MenuKind::check, kPlain | kChecked, kText | kChecked},
      {MenuKind::submenu, kId | kText | kEnabled | kItems | kIcon, kText | kItems},
      {MenuKind::icon, kPlain | kIcon, kText | kIcon},
      {MenuKind::item, kPlain, kText},
  };
  for (const Form& form : kForms) {
    // Each form starts from a fresh candidate, so fields read for a failed form do not leak into
    // the next.
    NodeSpec candidate;
    candidate.kind = form.kind;
    if (read_fields(value, form.fields, form.required, candidate, table)) return candidate;
  }
  return error(std::string(kPayloadMismatch));
}

Result<std::vector<NodeSpec>> read_payloads(const Json& value, const bridge::ResourceTable& table) {
  if (!value.is_array()) return type_error(value, "a sequence");
  std::vector<NodeSpec> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto spec = read_payload(element, table);
    if (!spec) return error(spec.error());
    out.push_back(std::move(*spec));
  }
  return out;
}

// The options of `new`: every field optional, each read by the kind that uses it.
Result<NodeSpec> read_options(MenuKind kind, const Json& options,
                              const bridge::ResourceTable& table) {
  NodeSpec spec;
  spec.kind = kind;
  if (options.is_null()) return spec;
  if (!options.is_object()) return type_error(options, "struct NewOptions");
  // All nine bits make 511; leaving out the 64 of kHandler gives 447, since `new` takes its
  // handler as an argument of its own. No field is required, but one of the wrong type fails even
  // if `kind` has no use for it.
  const unsigned all = kId | kText | kEnabled | kChecked | kAccelerator | kIcon | kItems | kItem;
  if (auto read = read_fields(options, all, 0, spec, table); !read) return error(read.error());
  return spec;
}

Result<NodePtr> build(MenuBuild& build_with, const NodeSpec& spec);

Status build_icon(const std::optional<IconSpec>& icon, std::optional<platform::Image>& out) {
  if (!icon) return ok_status();
  // The failure stored by read_image_spec comes out here. `out` is written on success only, after
  // check_icon has accepted the image.
  if (icon->failure) return error(*icon->failure);
  if (icon->image) {
    if (auto checked = bridge::check_icon(*icon->image); !checked) return checked;
    out = icon->image;
  }
  return ok_status();
}

Status build_predefined(MenuBuild& with, const PredefinedSpec& predefined,
                        const std::optional<std::string>& text, MenuNode& node) {
  const PredefinedDefaults defaults = predefined_defaults(predefined.item);
  node.predefined = predefined.item;
  node.accelerator = defaults.accelerator;
  // A given text wins even when it is empty; the default applies when the field was left out.
  node.text = text ? *text : std::string(defaults.text);
  if (predefined.item == platform::PredefinedItem::about) {
    AboutMetadata metadata = predefined.metadata;
    // The application fills the gaps one by one: {"About":{"name":"X"}} keeps the name X and gets
    // the application's version.
    if (!metadata.name) metadata.name = with.app_name;
    if (!metadata.version) metadata.version = with.app_version;
    node.about = about_dialog(metadata);
    if (auto icon = build_icon(predefined.icon, node.about.icon); !icon) return icon;
  }
  return ok_status();
}

Result<NodePtr> build(MenuBuild& with, const NodeSpec& spec) {
  if (spec.ref) {
    // A reference yields the existing node itself, shared with whatever else holds it, and draws
    // no new id.
    if (spec.ref->kind == MenuKind::menu) return error(std::string(kUnexpectedKind));
    return find_menu_object(with.table, spec.ref->rid, spec.ref->kind);
  }
  auto node = std::make_shared<MenuNode>();
  node->kind = spec.kind;
  node->id = with.menus.next_id(spec.id);
  node->enabled = spec.enabled;
  // For a predefined item this is provisional: build_predefined replaces it with the given or the
  // default text.
  if (spec.kind != MenuKind::menu) node->text = spec.text.value_or("");
  switch (spec.kind) {
    case MenuKind::menu:
    case MenuKind::submenu:
      if (spec.kind == MenuKind::submenu) {
        if (auto icon = build_icon(spec.icon, node->icon); !icon) return error(icon.error());
      }
      // This node is new and in no resource table yet, so no reference among its children can
      // contain it. That is why no test for loops is needed here, unlike in `place`.
      for (const auto& child_spec : spec.items) {
        auto child = build(with, child_spec);
        if (!child) return error(child.error());
        node->children.push_back(std::move(*child));
      }
      break;
    case MenuKind::check:
    case MenuKind::icon:
    case MenuKind::item:
      if (spec.accelerator) node->accelerator = parse_accelerator(*spec.accelerator);
      if (spec.kind == MenuKind::check) node->checked = spec.checked;
      if (spec.kind == MenuKind::icon) {
        if (auto icon = build_icon(spec.icon, node->icon); !icon) return error(icon.error());
      }
      break;
    case MenuKind::predefined:
      // Can happen through `new`, where no field is required; in an `items` array the predefined
      // form demands `item`.
      if (!spec.predefined) return error("a \"Predefined\" menu item needs an `item`");
      if (auto built = build_predefined(with, *spec.predefined, spec.text, *node); !built)
        return error(built.error());
      break;
  }
  // Applies to nested items: read_options reads no handler, and the `new` command binds the root's
  // channel itself.
  if (spec.handler) {
    auto channel = with.channel(*spec.handler);
    if (!channel) return error(channel.error());
    with.menus.set_channel(node->id, std::move(*channel));
  }
  return node;
}

NodePtr predefined_node(MenuBuild& with, platform::PredefinedItem item,
                        const AboutMetadata* about = nullptr) {
  PredefinedSpec spec;
  spec.item = item;
  if (about) spec.metadata = *about;
  NodeSpec node;
  node.kind = MenuKind::predefined;
  node.predefined = spec;
  // The Result is taken without a test because this spec meets none of build's failures:
  // `predefined` is set, and there is no reference, icon or handler. A change that adds one of
  // these must check the Result.
  return *build(with, node);
}

NodePtr submenu(MenuBuild& with, std::string text, std::optional<std::string> id,
                std::vector<NodePtr> children) {
  auto node = std::make_shared<MenuNode>();
  node->kind = MenuKind::submenu;
  node->id = with.menus.next_id(id);
  node->text = std::move(text);
  node->children = std::move(children);
  return node;
}

}  // namespace

Result<ItemRef> read_item_ref(const Json& value) {
  if (!value.is_array()) return type_error(value, "a tuple of size 2");
  // Tested before the indexing below, so an array of 1 or 3 elements is a length error.
  if (value.size() != 2) return length_error(value.size(), "a tuple of size 2");
  auto rid = read_integer<std::uint32_t>(value[0]);
  if (!rid) return error(rid.error());
  auto kind = read_menu_kind(value[1]);
  if (!kind) return error(kind.error());
  return ItemRef{*rid, *kind};
}

Result<NodePtr> find_menu_object(const bridge::ResourceTable& table, std::uint32_t rid,
                                 MenuKind kind) {
  auto found = table.get<bridge::MenuResource>(rid);
  if (!found) return error(found.error());
  // The page states the kind along with the rid; if the node is of another kind, the rid is
  // reported as an invalid resource.
  if ((*found)->node()->kind != kind) return error(bridge::invalid_resource_message(rid));
  return (*found)->node();
}

Result<std::optional<platform::Image>> read_menu_icon(const Json& value,
                                                      const bridge::ResourceTable& table) {
  // Decodes and builds in one go, as there is no other form to try. An empty image is a success
  // and comes from a system icon name.
  auto spec = read_icon_spec(value, table);
  if (!spec) return error(spec.error());
  std::optional<platform::Image> image;
  if (auto built = build_icon(*spec, image); !built) return error(built.error());
  return image;
}

Result<NodePtr> build_new(MenuBuild& with, MenuKind kind, const Json& options) {
  auto spec = read_options(kind, options, with.table);
  // Decoding errors are tied to the `options` argument; those from build go out as they are.
  if (!spec) return error(bridge::invalid_args_message("new", "options", spec.error()));
  return build(with, *spec);
}

NodePtr build_default_menu(MenuBuild& with) {
  using platform::PredefinedItem;
  const AboutMetadata about{with.app_name, with.app_version, {}, {}, {}, {}};
  auto p = [&](PredefinedItem item) { return predefined_node(with, item); };
  auto menu = std::make_shared<MenuNode>();
  menu->kind = MenuKind::menu;
  // Ids are drawn in a fixed order: the menu first, then for each submenu its items before the
  // submenu itself, because arguments are evaluated before the call and braced lists run left to
  // right.
  menu->id = with.menus.next_id(std::nullopt);
  menu->children = {
      submenu(with, "File", std::nullopt,
              {p(PredefinedItem::close_window), p(PredefinedItem::quit)}),
      submenu(with, "Edit", std::nullopt,
              {p(PredefinedItem::undo), p(PredefinedItem::redo), p(PredefinedItem::separator),
               p(PredefinedItem::cut), p(PredefinedItem::copy), p(PredefinedItem::paste),
               p(PredefinedItem::select_all)}),
      submenu(with, "Window", "__orvek_window_menu__",
              {p(PredefinedItem::minimize), p(PredefinedItem::maximize),
               p(PredefinedItem::close_window)}),
      submenu(with, "Help", "__orvek_help_menu__",
              {predefined_node(with, PredefinedItem::about, &about)}),
  };
  return menu;
}

}  // namespace ovu::commands
