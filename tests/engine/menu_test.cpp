// The GTK backend's native menus, driven through the platform seam as the core drives them: the
// bar above the page area, accelerators and clicks as the X server delivers them, popups, the
// widgets following node changes, editing commands and the About dialog.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/native_menu.hpp"
#include "tests/engine/harness.hpp"

// Xlib defines macros (None, Status, Bool) that clash with C++ names: it comes last.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace ovu::engine_test {
namespace {

using platform::Accelerator;
using platform::MenuChange;
using platform::MenuKind;
using platform::MenuNode;
using platform::PhysicalPosition;
using platform::PhysicalSize;

// Fields not passed here keep the defaults of MenuNode. Nodes are shared pointers because a test
// may place one node in several menus, and may watch through a weak pointer when the last owner
// lets go.
std::shared_ptr<MenuNode> node(MenuKind kind, std::string id, std::string text,
                               std::vector<std::shared_ptr<MenuNode>> children = {}) {
  auto n = std::make_shared<MenuNode>();
  n->kind = kind;
  n->id = std::move(id);
  n->text = std::move(text);
  n->children = std::move(children);
  return n;
}

// Without an accelerator the item answers to clicks alone.
std::shared_ptr<MenuNode> item(std::string id, std::string text,
                               std::optional<Accelerator> accelerator = std::nullopt) {
  auto n = node(MenuKind::item, std::move(id), std::move(text));
  n->accelerator = std::move(accelerator);
  return n;
}

std::shared_ptr<MenuNode> separator() {
  auto n = node(MenuKind::predefined, "", "");
  n->predefined = platform::PredefinedItem::separator;
  return n;
}

// A 4 by 4 opaque red square.
platform::Image red_square() {
  platform::Image image{4, 4, {}};
  // Sixteen pixels of four bytes each make the 64 bytes that a 4 by 4 RGBA image needs.
  for (int i = 0; i < 16; ++i) image.rgba.insert(image.rgba.end(), {255, 0, 0, 255});
  return image;
}

// The first widget of `type` at or below `root`, internal children included.
GtkWidget* find_widget(GtkWidget* root, GType type) {
  // A derived type matches as well, so a search for GTK_TYPE_LABEL also finds the accelerator
  // label inside a menu item. A null root fails this check and the next, and gives null.
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GtkWidget* found = nullptr;
  struct Search {
    GType type;
    GtkWidget** found;
  } search{type, &found};
  // gtk_container_forall takes a plain C callback, so the lambda captures nothing and its state
  // travels through `search`. A submenu is not a child of its item and is not reached from here;
  // submenu_of asks the item for it.
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        // The walk over the children cannot be stopped early. Once a match is stored, the
        // remaining siblings are skipped, which makes the result the first match in depth-first
        // order.
        if (*s->found == nullptr) *s->found = find_widget(child, s->type);
      },
      &search);
  return found;
}

// The list is a copy that must be freed, while the widgets in it still belong to the container.
// The pointers hold only until the menu is rebuilt.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(list);
  return out;
}

// The label may sit deeper than the item's direct child, for instance beside an icon. An item
// without a label gives null, and callers that loop over items have to allow for that.
GtkLabel* label_of(GtkWidget* menu_item) {
  GtkWidget* label = find_widget(menu_item, GTK_TYPE_LABEL);
  return label != nullptr ? GTK_LABEL(label) : nullptr;
}

// The item of a menu shell whose label reads `text` (mnemonics left out).
GtkWidget* item_labelled(GtkWidget* shell, std::string_view text) {
  if (shell == nullptr) return nullptr;
  for (GtkWidget* child : children_of(shell)) {
    GtkLabel* label = label_of(child);
    // gtk_label_get_text leaves out the mnemonic underscore, so an item made from "&File" is found
    // as "File".
    if (label != nullptr && text == gtk_label_get_text(label)) return child;
  }
  return nullptr;
}

// Null when the shell is null, when no item has that label, or when the item has no submenu. A
// lookup through several levels can therefore be checked once at its end.
GtkWidget* submenu_of(GtkWidget* shell, std::string_view text) {
  GtkWidget* item = item_labelled(shell, text);
  return item != nullptr ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(item)) : nullptr;
}

// This is the connection GDK itself uses, and it exists only when GTK runs on its X11 backend.
Display* x_display() {
  return gdk_x11_display_get_xdisplay(gdk_display_get_default());
}

// Keys pressed in order and released in reverse, as a person holding modifiers would.
void press_keys(std::initializer_list<KeySym> keys) {
  Display* display = x_display();
  // XTest sends key codes, not symbols, so each symbol goes through the current keyboard map. For
  // {Control, o} the events are Control down, o down, o up, Control up; the modifier is still held
  // when the key arrives.
  for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, 0);
  for (auto it = std::rbegin(keys); it != std::rend(keys); ++it) {
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, 0);
  }
  // Xlib buffers requests. The flush sends them now, so that the main loop can wait for their
  // effect.
  XFlush(display);
}

// A click of the first button at the middle of `widget`, through the X server.
void click(GtkWidget* widget) {
  // A widget without a window of its own answers its parent's window here, and its allocation is
  // relative to that window. The window's origin plus the allocation is then the widget's place on
  // the screen.
  GdkWindow* window = gtk_widget_get_window(widget);
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  int x = 0;
  int y = 0;
  gdk_window_get_origin(window, &x, &y);
  const int scale = gtk_widget_get_scale_factor(widget);
  Display* display = x_display();
  // GTK counts in logical units and XTest in device pixels. With an origin of (100, 50), an
  // allocation of 80 by 24 at (10, 20) and a scale of 2, the pointer goes to ((100 + 10 + 40) * 2,
  // (50 + 20 + 12) * 2) = (300, 164). The move comes first so that the button press lands on the
  // widget.
  XTestFakeMotionEvent(display, -1, (x + allocation.x + allocation.width / 2) * scale,
                       (y + allocation.y + allocation.height / 2) * scale, 0);
  XTestFakeButtonEvent(display, 1, True, 0);
  XTestFakeButtonEvent(display, 1, False, 0);
  XFlush(display);
}

// Top-level X windows on the screen that the window manager does not manage (menus, tooltips).
std::vector<::Window> override_redirect_windows() {
  Display* display = x_display();
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  std::vector<::Window> out;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
    return out;
  }
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    // The toolkit may keep a menu's window around unmapped, so being override-redirect is not
    // enough: the window must also be viewable to count as shown.
    if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
        attributes.override_redirect && attributes.map_state == IsViewable) {
      out.push_back(children[i]);
    }
  }
  // Xlib allocated the child list, and it is null when the root has no children.
  if (children != nullptr) XFree(children);
  return out;
}

// The shown context menu attached to `toplevel`, if any.
GtkWidget* open_popup(GtkWindow* toplevel) {
  // A GtkMenu sits in a toplevel window of its own, so the search starts from all toplevels
  // instead of from `toplevel`.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l != nullptr; l = l->next) {
    GtkWidget* menu = find_widget(GTK_WIDGET(l->data), GTK_TYPE_MENU);
    // The attach widget tells the menus apart: a submenu is attached to its menu item, while the
    // popup looked for here is attached to the window itself. A menu that exists but is not mapped
    // has been dismissed or was not opened yet.
    if (menu != nullptr && gtk_widget_get_mapped(menu) &&
        gtk_menu_get_attach_widget(GTK_MENU(menu)) == GTK_WIDGET(toplevel)) {
      found = menu;
    }
  }
  g_list_free(all);
  return found;
}

// Both pointers are kept to compare identities. The window may already be destroyed when a test
// looks at the record, so they must not be dereferenced later.
struct Activation {
  MenuNode* item;
  platform::Window* window;
};

// Drives a window's menus with real input. open_shown() fills in `toplevel` and `page`, which the
// other helpers rely on. Each activation the backend announces is appended to `activations`, and
// `on_activation` then lets a test act from inside the callback.
class MenuTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // code below would use a backend that was not created.
    if (HasFatalFailure()) return;
    // The textarea gives the page something that takes the keyboard, and the report tells
    // open_shown() that the script has run.
    server.page("/",
                "<!doctype html><title>menus</title><body><textarea autofocus></textarea>"
                "<script>" +
                    std::string(kReportScript) + "report('ready');</script>");
    // The callback captures the fixture. TearDown destroys the backend while the fixture's members
    // still exist, so the callback does not outlive them.
    backend->set_menu_activated([this](MenuNode& item, platform::Window& window) {
      // Recorded before `on_activation` runs, since that may replace the menu or destroy the
      // window.
      activations.push_back({&item, &window});
      if (on_activation) on_activation(item, window);
    });
  }

  // A window titled `title` with a web view on "/", shown and ready for input.
  platform::Window* open_shown(const std::string& title, platform::WindowEvents events = {}) {
    WindowSettings settings = small_window();
    settings.title = title;
    platform::Window* opened = open_window(settings, std::move(events));
    if (opened == nullptr) return nullptr;
    platform::WebViewSpec spec;
    spec.url = server.url("/");
    auto webview = backend->create_webview(*opened, std::move(spec));
    EXPECT_TRUE(webview.ok()) << webview.error();
    if (!webview.ok()) return nullptr;
    // The lookup goes by title, so a test that opens two windows must give them different ones.
    toplevel = shown_toplevel(title);
    if (toplevel == nullptr) return nullptr;
    page = *webview;
    // The page is in: the web process is not left starting when the test ends.
    EXPECT_EQ(server.next_report(), "ready");
    // Framed and placed by the window manager: it will not move under a popup.
    platform::Window& window = *opened;
    // No bar is set yet, so an outer height above the inner one can only be the frame. A window
    // whose outer position equals the default-constructed one counts as not placed yet. Without a
    // window manager that adds a frame, this runs into the timeout.
    const bool placed = spin_until([&] {
      return window.outer_size().height > window.inner_size().height &&
             !(window.outer_position() == PhysicalPosition{});
    });
    EXPECT_TRUE(placed) << title << " was not placed";
    return placed ? &window : nullptr;
  }

  // The web view, which follows its window, has been given the whole page area.
  bool page_fills_page_area(platform::Window& window) {
    // The web view gets its new size some time after the window does, so the two are compared
    // until they agree.
    const bool fills = spin_until([&] { return page->size() == window.inner_size(); });
    EXPECT_TRUE(fills) << "page " << page->size().width << "x" << page->size().height
                       << ", page area " << window.inner_size().width << "x"
                       << window.inner_size().height;
    return fills;
  }

  // Looked up afresh on each call: set_menu() may have replaced the widget, and a stored pointer
  // would then dangle.
  GtkWidget* bar() const { return find_widget(GTK_WIDGET(toplevel), GTK_TYPE_MENU_BAR); }

  // Waits until the bar is on screen and laid out.
  bool bar_laid_out() {
    return spin_until([&] {
      GtkWidget* b = bar();
      // GTK gives a widget that has not been laid out a height of 1, so a greater height means
      // that layout has happened.
      return b != nullptr && gtk_widget_get_mapped(b) && gtk_widget_get_allocated_height(b) > 1;
    });
  }

  // The keyboard focus in the web view of a focused window.
  bool focus_page() {
    // Both kinds of focus are needed. A focused web view in an inactive window gets no keys, and
    // an active window may have its focus on another widget.
    page->window().focus();
    page->focus();
    // The type is found by its registered name, which spares the WebKit headers but requires that
    // a web view has been created before.
    GtkWidget* view = find_widget(GTK_WIDGET(toplevel), g_type_from_name("WebKitWebView"));
    return view != nullptr &&
           spin_until([&] { return page->window().is_focused() && gtk_widget_has_focus(view); });
  }

  // Runs what was posted to the main thread so far, activations included.
  void flush() {
    // Posted tasks run in order, so once this marker has run, so has everything posted before it.
    // Tests call this before they check that something did not happen.
    bool ran = false;
    backend->post([&] { ran = true; });
    ASSERT_TRUE(spin_until([&] { return ran; }));
  }

  // `count` is the total expected so far and must be at least 1. activated(open, 3) waits for
  // three activations and compares the third. More than `count` may have arrived; a test that
  // forbids extras checks the size itself.
  bool activated(const std::shared_ptr<MenuNode>& expected, std::size_t count) {
    return spin_until([&] { return activations.size() >= count; }) &&
           activations[count - 1].item == expected.get();
  }

  // Borrowed from GTK and valid until the window is destroyed.
  GtkWindow* toplevel = nullptr;
  platform::WebView* page = nullptr;
  std::vector<Activation> activations;
  // Empty unless a test sets it. A lambda that captures the test's locals must be cleared before
  // they go out of scope.
  std::function<void(MenuNode&, platform::Window&)> on_activation;
};

// The translation functions need no window, so this is a plain test without the engine fixture.
TEST(MenuLabels, MnemonicsAndAcceleratorKeysTranslateToGtk) {
  struct LabelCase {
    const char* text;
    const char* gtk;
  };
  // A single & marks the mnemonic, && is a literal &, and an underscore is doubled because GTK
  // would read it as a mnemonic mark. "&&&Edit" is read as && followed by &E and becomes "&_Edit".
  // A trailing & has no letter to mark and stays as it is.
  const LabelCase labels[] = {
      {"&File", "_File"},           {"Save && Quit", "Save & Quit"}, {"snake_case", "snake__case"},
      {"Trailing &", "Trailing &"}, {"&&&Edit", "&_Edit"},           {"", ""},
  };
  for (const auto& c : labels) {
    EXPECT_EQ(platform::gtk::gtk_mnemonic_label(c.text), c.gtk) << c.text;
  }

  struct KeyCase {
    std::uint8_t modifiers;
    const char* code;
    guint key;
    int gdk_modifiers;
  };
  // Codes name keys and not characters. "KeyK" gives the lower-case k, and Shift with "Digit1"
  // keeps GDK_KEY_1 and adds the Shift mask instead of turning into an exclamation mark.
  const KeyCase keys[] = {
      {platform::kModifierCtrl, "KeyK", GDK_KEY_k, GDK_CONTROL_MASK},
      {platform::kModifierCtrl | platform::kModifierShift, "Digit1", GDK_KEY_1,
       GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {0, "F5", GDK_KEY_F5, 0},
      {0, "F24", GDK_KEY_F24, 0},
      {platform::kModifierAlt, "NumpadAdd", GDK_KEY_KP_Add, GDK_MOD1_MASK},
      {platform::kModifierSuper, "ArrowUp", GDK_KEY_Up, GDK_SUPER_MASK},
      {platform::kModifierCtrl, "Backquote", GDK_KEY_grave, GDK_CONTROL_MASK},
      {platform::kModifierCtrl, "Comma", GDK_KEY_comma, GDK_CONTROL_MASK},
      {platform::kModifierCtrl, "Space", GDK_KEY_space, GDK_CONTROL_MASK},
      {0, "Escape", GDK_KEY_Escape, 0},
      {0, "AudioVolumeUp", GDK_KEY_AudioRaiseVolume, 0},
      {0, "Numpad7", GDK_KEY_KP_7, 0},
  };
  for (const auto& c : keys) {
    const auto gdk = platform::gtk::gdk_accelerator({c.modifiers, c.code});
    ASSERT_TRUE(gdk.has_value()) << c.code;
    EXPECT_EQ(gdk->key, c.key) << c.code;
    EXPECT_EQ(static_cast<int>(gdk->modifiers), c.gdk_modifiers) << c.code;
  }
  // GTK's accelerator groups refuse some keys; the menus match those themselves.
  for (const Accelerator& refused :
       {Accelerator{platform::kModifierCtrl, "Tab"}, Accelerator{0, "ArrowLeft"},
        Accelerator{platform::kModifierCtrl, "CapsLock"}}) {
    // Translation succeeds even for keys that GTK's groups refuse, because the key is still needed
    // to label the item and to match it by hand. Only gtk_takes_accelerator() tells the two routes
    // apart.
    const auto gdk = platform::gtk::gdk_accelerator(refused);
    ASSERT_TRUE(gdk.has_value()) << refused.code;
    EXPECT_FALSE(platform::gtk::gtk_takes_accelerator(*gdk)) << refused.code;
  }
  EXPECT_TRUE(platform::gtk::gtk_takes_accelerator({GDK_KEY_k, GDK_CONTROL_MASK}));
  // These sit just outside the accepted forms: function keys run from F1 to F24 without a leading
  // zero, "Key" takes exactly one upper-case letter and "Digit" exactly one digit. An unknown code
  // gives no value instead of a wrong key.
  for (const char* unknown : {"", "Key", "Keyk", "KeyAB", "F0", "F25", "F05", "Digit10", "Foo"}) {
    EXPECT_FALSE(platform::gtk::gdk_accelerator({platform::kModifierCtrl, unknown}).has_value())
        << unknown;
  }
}

// The window's own size includes the bar, while inner_size(), set_size() and the constraints speak
// of the page area below it. The test moves back and forth between the two measures, with the
// bar's height as the difference.
TEST_F(MenuTest, BarSitsAboveThePageAreaWhichKeepsItsSizeLimits) {
  std::vector<PhysicalSize> resized;
  platform::WindowEvents events;
  events.resized = [&](PhysicalSize size) { resized.push_back(size); };
  platform::Window* window = open_shown("bar geometry", std::move(events));
  ASSERT_NE(window, nullptr);
  // WindowSettings and GTK count in logical units, the platform interface in physical pixels. Each
  // expected value is therefore worked out in logical units first and then multiplied by this.
  const auto scale = static_cast<std::uint32_t>(window->scale_factor());
  ASSERT_EQ(window->inner_size(), (PhysicalSize{480 * scale, 360 * scale}));

  auto menu = node(
      MenuKind::menu, "bar", "",
      {node(MenuKind::submenu, "file", "&File", {item("open", "Open")}), item("help", "Help")});
  ASSERT_TRUE(window->set_menu(menu).ok());
  ASSERT_TRUE(bar_laid_out());
  // Read from the laid-out widget, since the theme and font decide it. With a bar of 25 and a
  // scale of 2, a 480 by 360 window leaves a page area of 960 by 670 pixels.
  const auto bar_height = static_cast<std::uint32_t>(gtk_widget_get_allocated_height(bar()));
  // The window keeps its size; the page area below the bar is what the page gets.
  ASSERT_TRUE(spin_until([&] {
    return window->inner_size() == PhysicalSize{480 * scale, (360 - bar_height) * scale};
  })) << window->inner_size().height;
  EXPECT_TRUE(page_fills_page_area(*window));
  // Several sizes may be announced on the way, so only the last one has to match.
  EXPECT_TRUE(spin_until([&] {
    return !resized.empty() && resized.back() == window->inner_size();
  })) << "no resized event for the page area";
  int x = 0;
  int y = 0;
  // GDK answers the origin of the whole client area, bar included. The page area starts one bar
  // height further down.
  gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(toplevel)), &x, &y);
  EXPECT_EQ(window->inner_position(),
            (PhysicalPosition{x * static_cast<int>(scale),
                              (y + static_cast<int>(bar_height)) * static_cast<int>(scale)}));

  // Sizes asked for are the page area's, and so are the limits: the window is taller by the bar.
  window->set_size({400 * scale, 300 * scale});
  EXPECT_TRUE(spin_until([&] {
    return window->inner_size() == PhysicalSize{400 * scale, 300 * scale};
  })) << window->inner_size().height;
  int width = 0;
  int height = 0;
  // Unlike inner_size(), this is the whole window in logical units: with a bar of 25 it is 325
  // high for a page area of 300.
  gtk_window_get_size(toplevel, &width, &height);
  EXPECT_EQ(height, static_cast<int>(300 + bar_height));
  EXPECT_TRUE(page_fills_page_area(*window));

  // Only a minimum is set. The request for 100 by 100 is held at 320 wide and 240 plus the bar
  // high, which leaves exactly the minimum for the page area.
  window->set_size_constraints({320 * scale, 240 * scale, std::nullopt, std::nullopt});
  gtk_window_resize(toplevel, 100, 100);
  EXPECT_TRUE(spin_until([&] {
    return window->inner_size() == PhysicalSize{320 * scale, 240 * scale};
  })) << window->inner_size().width
      << "x" << window->inner_size().height;

  // Without the bar the page area gets its room back; the window stays as it was.
  gtk_window_resize(toplevel, 400, static_cast<int>(300 + bar_height));
  // Waiting here makes sure that the removal starts from a settled size; otherwise a late resize
  // could be taken for its effect.
  ASSERT_TRUE(spin_until([&] {
    return window->inner_size() == PhysicalSize{400 * scale, 300 * scale};
  }));
  ASSERT_TRUE(window->set_menu(nullptr).ok());
  EXPECT_TRUE(spin_until([&] { return bar() == nullptr; }));
  EXPECT_TRUE(spin_until([&] {
    // The window keeps its height of 300 plus the bar, and the page area now fills all of it.
    return window->inner_size() == PhysicalSize{400 * scale, (300 + bar_height) * scale};
  })) << window->inner_size().height;
  EXPECT_TRUE(page_fills_page_area(*window));
}

// open_shown() cannot be used here, as it waits for a window on screen. The test sets up the same
// parts by hand while the window stays hidden.
TEST_F(MenuTest, BarSetWhileTheWindowIsHiddenShowsWithThePageWhenTheWindowIsShown) {
  WindowSettings settings = small_window();
  settings.title = "hidden at first";
  settings.visible = false;
  platform::Window* window = open_window(settings);
  ASSERT_NE(window, nullptr);
  platform::WebViewSpec spec;
  spec.url = server.url("/");
  auto webview = backend->create_webview(*window, std::move(spec));
  ASSERT_TRUE(webview.ok()) << webview.error();
  page = *webview;
  // The page loads and reports although its window is hidden.
  ASSERT_EQ(server.next_report(), "ready");
  ASSERT_TRUE(window->set_menu(node(MenuKind::menu, "bar", "", {item("help", "Help")})).ok());
  // shown_toplevel() would wait for a viewable window, so the plain lookup is used.
  toplevel = toplevel_titled("hidden at first");
  ASSERT_NE(toplevel, nullptr);
  // Setting the bar must not bring the window up by itself.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(toplevel)));

  window->show();
  ASSERT_TRUE(bar_laid_out());
  GtkWidget* view = find_widget(GTK_WIDGET(toplevel), g_type_from_name("WebKitWebView"));
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_mapped(view); }));
  const auto bar_height = static_cast<std::uint32_t>(gtk_widget_get_allocated_height(bar()));
  const auto scale = static_cast<std::uint32_t>(window->scale_factor());
  EXPECT_EQ(window->inner_size(), (PhysicalSize{480 * scale, (360 - bar_height) * scale}));
  EXPECT_TRUE(page_fills_page_area(*window));
}

// Keys are sent through the X server while the web view has the focus, so the menu must get them
// before the page does. `count` carries the running total of activations through the whole test.
TEST_F(MenuTest, AcceleratorsReachTheirItemWhileThePageHasTheKeyboard) {
  platform::Window* window = open_shown("accelerators");
  ASSERT_NE(window, nullptr);
  auto open = item("open", "&Open", Accelerator{platform::kModifierCtrl, "KeyO"});
  auto reload = item("reload", "Reload", Accelerator{0, "F5"});
  auto wrap = node(MenuKind::check, "wrap", "Wrap");
  wrap->accelerator = Accelerator{platform::kModifierCtrl | platform::kModifierShift, "KeyW"};
  auto zoom = item("zoom", "Zoom in", Accelerator{platform::kModifierCtrl, "Equal"});
  auto next = item("next", "Next tab", Accelerator{platform::kModifierCtrl, "Tab"});
  auto previous = item("previous", "Previous tab",
                       Accelerator{platform::kModifierCtrl | platform::kModifierShift, "Tab"});
  auto back = item("back", "Back", Accelerator{0, "ArrowLeft"});
  auto disabled = item("disabled", "Disabled", Accelerator{platform::kModifierCtrl, "KeyD"});
  disabled->enabled = false;
  // ArrowRight is among the keys matched outside GTK's accelerator groups. It checks that this
  // route looks at `enabled` as well, where KeyD covers the route through GTK.
  auto disabled_by_hand = item("disabled too", "Disabled too", Accelerator{0, "ArrowRight"});
  disabled_by_hand->enabled = false;
  auto view = node(MenuKind::submenu, "view", "&View", {zoom});
  auto menu = node(MenuKind::menu, "bar", "",
                   {node(MenuKind::submenu, "file", "&File",
                         {open, reload, separator(), wrap, next, previous, back, disabled,
                          disabled_by_hand, view})});
  ASSERT_TRUE(window->set_menu(menu).ok());
  ASSERT_TRUE(bar_laid_out());
  ASSERT_TRUE(focus_page());

  // Each shown beside its item, and each pressed reaching its own node with this window.
  struct Case {
    // This has to stay a plain aggregate. Braces then bind each `keys` list directly and keep its
    // array alive as long as `cases`; passed through a constructor, the list would point at an
    // array that is already gone.
    std::shared_ptr<MenuNode> node;
    const char* label;
    std::initializer_list<KeySym> keys;
    guint key;
    GdkModifierType modifiers;
  };
  const Case cases[] = {
      {open, "Open", {XK_Control_L, XK_o}, GDK_KEY_o, GDK_CONTROL_MASK},
      {reload, "Reload", {XK_F5}, GDK_KEY_F5, static_cast<GdkModifierType>(0)},
      {wrap,
       "Wrap",
       {XK_Control_L, XK_Shift_L, XK_w},
       GDK_KEY_w,
       static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      // Keys GTK's accelerator groups refuse, taken before the page or the focus chain.
      {next, "Next tab", {XK_Control_L, XK_Tab}, GDK_KEY_Tab, GDK_CONTROL_MASK},
      {previous,
       "Previous tab",
       {XK_Control_L, XK_Shift_L, XK_Tab},
       GDK_KEY_Tab,
       static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
      {back, "Back", {XK_Left}, GDK_KEY_Left, static_cast<GdkModifierType>(0)},
  };
  GtkWidget* file = submenu_of(bar(), "File");
  ASSERT_NE(file, nullptr);
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GtkWidget* shown = item_labelled(file, c.label);
    ASSERT_NE(shown, nullptr);
    guint key = 0;
    GdkModifierType modifiers;
    // This reads what the label displays, which is set separately from what the key press
    // triggers. Both are checked for each case.
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label_of(shown)), &key, &modifiers);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(modifiers, c.modifiers);
    press_keys(c.keys);
    // The count grows by one per case, so a key that activated two items would shift the next
    // comparison and fail it.
    ASSERT_TRUE(activated(c.node, ++count));
    EXPECT_EQ(activations.back().window, window);
  }

  // A disabled item's keys do nothing; a nested submenu's item still answers.
  press_keys({XK_Control_L, XK_d});
  press_keys({XK_Right});
  press_keys({XK_Control_L, XK_equal});
  ASSERT_TRUE(activated(zoom, ++count));

  // The callback may replace the bar it was called from.
  auto other = item("other", "Other", Accelerator{platform::kModifierCtrl, "KeyO"});
  on_activation = [&](MenuNode&, platform::Window& w) {
    EXPECT_TRUE(w.set_menu(node(MenuKind::menu, "bar2", "",
                                {node(MenuKind::submenu, "s", "Second", {other})}))
                    .ok());
  };
  press_keys({XK_Control_L, XK_o});
  ASSERT_TRUE(activated(open, ++count));
  // Cleared so that the next press does not replace the bar again.
  on_activation = nullptr;
  // The new bar has to be in place before the keys are sent again.
  ASSERT_TRUE(spin_until([&] { return item_labelled(bar(), "Second") != nullptr; }));
  press_keys({XK_Control_L, XK_o});
  ASSERT_TRUE(activated(other, ++count));
  // The replaced bar's accelerators are gone with it.
  flush();
  // The second Ctrl+O must count once. Had the old accelerator survived, `open` would have been
  // activated along with `other`, making ten entries instead of nine.
  EXPECT_EQ(activations.size(), count);

  // It may close the window as well.
  on_activation = [](MenuNode&, platform::Window& w) { w.destroy(); };
  press_keys({XK_Control_L, XK_o});
  ASSERT_TRUE(activated(other, ++count));
  EXPECT_TRUE(spin_until([&] { return backend->windows().empty(); }));
  // Runs what is still queued for the main thread now that the window is gone, so that a task
  // still using it would show up in this test.
  flush();
}

// The menu is moved into popup_menu(), which leaves the popup as its only owner. The weak pointer
// then shows both that the popup keeps the menu while it is open and that it lets go after
// closing.
TEST_F(MenuTest, PopupAppearsWhereAskedAndItsClickedItemReachesTheCallback) {
  platform::Window* window = open_shown("popup");
  ASSERT_NE(window, nullptr);
  auto first = item("first", "First");
  auto second = item("second", "Second");
  auto menu = node(MenuKind::menu, "context", "", {first, separator(), second});
  std::weak_ptr<MenuNode> watch = menu;
  // Other unmanaged windows may already be on the screen, so the popup is recognised by the count
  // going up.
  const auto before = override_redirect_windows();
  const auto scale = static_cast<int>(window->scale_factor());

  window->popup_menu(std::move(menu), PhysicalPosition{40 * scale, 30 * scale});
  GtkWidget* popup = nullptr;
  // The three conditions follow one another: the widget is mapped, it has been laid out, and the X
  // server lists its window. The geometry below is reliable only after all of them.
  ASSERT_TRUE(spin_until([&] {
    popup = open_popup(toplevel);
    return popup != nullptr && gtk_widget_get_allocated_height(popup) > 1 &&
           override_redirect_windows().size() > before.size();
  }));
  // The menu's own window is new and not managed by the window manager.
  GdkWindow* popup_window = gtk_widget_get_window(gtk_widget_get_toplevel(popup));
  const auto after = override_redirect_windows();
  // Comparing X ids ties the GTK menu to one of the windows the server reports, so another new
  // window cannot stand in for it.
  EXPECT_NE(std::find(after.begin(), after.end(), GDK_WINDOW_XID(popup_window)), after.end());
  int x = 0;
  int y = 0;
  gdk_window_get_origin(popup_window, &x, &y);
  const PhysicalPosition page_origin = window->inner_position();
  // The place is relative to the page area and not to the frame or the screen. At a scale of 2 the
  // popup was asked for at (80, 60) and must appear that far from inner_position().
  EXPECT_EQ(x * scale, page_origin.x + 40 * scale);
  EXPECT_EQ(y * scale, page_origin.y + 30 * scale);
  EXPECT_FALSE(watch.expired()) << "the popup must keep its menu alive while shown";

  GtkWidget* target = item_labelled(popup, "Second");
  ASSERT_NE(target, nullptr);
  click(target);
  // The test holds `second` itself, so the pointer comparison stays valid after the menu is freed.
  ASSERT_TRUE(activated(second, 1));
  EXPECT_EQ(activations.back().window, window);
  // Freed once closed, and its nodes with it.
  EXPECT_TRUE(spin_until([&] { return open_popup(toplevel) == nullptr && watch.expired(); }));

  // Without a place, at the pointer; dismissed, it activates nothing and goes all the same.
  const PhysicalPosition pointer{page_origin.x + 100 * scale, page_origin.y + 60 * scale};
  XTestFakeMotionEvent(x_display(), -1, pointer.x, pointer.y, 0);
  XFlush(x_display());
  // The pointer moves in the server some time after the request. Opening the popup earlier could
  // place it at the old position.
  ASSERT_TRUE(spin_until([&] {
    auto at = backend->cursor_position();
    return at && at->x == pointer.x && at->y == pointer.y;
  }));
  auto other = node(MenuKind::menu, "other", "", {item("third", "Third")});
  watch = other;
  window->popup_menu(std::move(other), std::nullopt);
  ASSERT_TRUE(spin_until([&] {
    popup = open_popup(toplevel);
    return popup != nullptr && gtk_widget_get_allocated_height(popup) > 1;
  }));
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(popup)), &x, &y);
  EXPECT_EQ(x * scale, pointer.x);
  EXPECT_EQ(y * scale, pointer.y);
  press_keys({XK_Escape});
  EXPECT_TRUE(spin_until([&] { return open_popup(toplevel) == nullptr && watch.expired(); }));
  flush();
  // Still the one activation from the click. The flush before this gives an activation wrongly
  // posted by Escape the chance to arrive.
  EXPECT_EQ(activations.size(), 1u);
}

// One `file` node ends up in three places: the bars of two windows and an open popup. A node does
// not update its widgets by itself: the test edits the fields first and then calls menu_changed(),
// which must reach all three.
TEST_F(MenuTest, WidgetsFollowNodeChangesInEveryPlaceTheyAreShown) {
  platform::Window* window = open_shown("changes");
  ASSERT_NE(window, nullptr);
  auto wrap = node(MenuKind::check, "wrap", "Wrap");
  auto reload = item("reload", "Reload", Accelerator{0, "F5"});
  auto file = node(MenuKind::submenu, "file", "&File", {wrap, reload});
  auto menu = node(MenuKind::menu, "bar", "", {file});
  ASSERT_TRUE(window->set_menu(menu).ok());
  // The same nodes in a second window's bar.
  WindowSettings second_settings = small_window();
  second_settings.title = "changes too";
  platform::Window* second = open_window(second_settings);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->set_menu(menu).ok());
  GtkWindow* second_toplevel = shown_toplevel("changes too");
  ASSERT_NE(second_toplevel, nullptr);
  ASSERT_TRUE(bar_laid_out());
  // And in a popup of the first window, open while they change.
  window->popup_menu(node(MenuKind::menu, "context", "", {file}), std::nullopt);
  GtkWidget* popup = nullptr;
  ASSERT_TRUE(spin_until([&] {
    popup = open_popup(toplevel);
    return popup != nullptr;
  }));

  // The submenus are looked up again on every call, because a new child list may replace the
  // widgets. The popup has no bar, so its File submenu is found directly in the menu.
  auto shells = [&] {
    std::vector<GtkWidget*> out;
    for (GtkWindow* w : {toplevel, second_toplevel}) {
      out.push_back(submenu_of(find_widget(GTK_WIDGET(w), GTK_TYPE_MENU_BAR), "File"));
    }
    out.push_back(submenu_of(popup, "File"));
    return out;
  };
  for (GtkWidget* shell : shells()) {
    ASSERT_NE(shell, nullptr);
    ASSERT_NE(item_labelled(shell, "Wrap"), nullptr);
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item_labelled(shell, "Wrap"))));
  }

  // The check mark follows the node without counting as the user's doing.
  wrap->checked = true;
  // GTK emits "activate" when a check item is set from code just as it does for a click. The
  // backend must tell them apart, or each change of the node would come back as an activation.
  backend->menu_changed(*wrap, MenuChange::fields);
  for (GtkWidget* shell : shells()) {
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item_labelled(shell, "Wrap"))));
  }
  flush();
  EXPECT_TRUE(activations.empty());

  // Text, mnemonic, sensitivity, accelerator and icon, in place.
  reload->text = "Re&load all";
  reload->enabled = false;
  reload->accelerator = Accelerator{platform::kModifierCtrl, "KeyR"};
  reload->icon = red_square();
  backend->menu_changed(*reload, MenuChange::fields);
  // There is no wait here: the widgets are expected to be up to date when menu_changed() returns.
  for (GtkWidget* shell : shells()) {
    GtkWidget* shown = item_labelled(shell, "Reload all");
    ASSERT_NE(shown, nullptr);
    // In "Re&load all" the & stands before the l, so that letter becomes the mnemonic.
    EXPECT_EQ(gtk_label_get_mnemonic_keyval(label_of(shown)), GDK_KEY_l);
    EXPECT_FALSE(gtk_widget_get_sensitive(shown));
    guint key = 0;
    GdkModifierType modifiers;
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label_of(shown)), &key, &modifiers);
    EXPECT_EQ(key, GDK_KEY_r);
    EXPECT_EQ(modifiers, GDK_CONTROL_MASK);
    GtkWidget* image = find_widget(shown, GTK_TYPE_IMAGE);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(image));
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(image)), GTK_IMAGE_SURFACE);
  }

  // A new child list rebuilds the submenu everywhere.
  auto added = item("added", "Added");
  // `reload` is dropped, `added` is new and `wrap` moves to second place, so one change covers
  // removal, insertion and reordering.
  file->children = {added, wrap};
  backend->menu_changed(*file, MenuChange::children);
  for (GtkWidget* shell : shells()) {
    const auto items = children_of(shell);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::string(gtk_label_get_text(label_of(items[0]))), "Added");
    // The rebuilt item takes its mark from the node, which is still checked from above. Setting it
    // again must be as silent as the first time, which the last check confirms.
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
  }
  flush();
  EXPECT_TRUE(activations.empty());
}

TEST_F(MenuTest, ReplacedMenusAndClosedWindowsLeaveNoWidgetsOrNodesBehind) {
  platform::Window* window = open_shown("leaks");
  ASSERT_NE(window, nullptr);
  // The lambda keeps none of the nodes, so the returned pointer is their only owner and the weak
  // pointers below can expire. Both menus use the same keys, so a leftover accelerator group would
  // clash with the new one.
  auto menu_with = [](const std::string& name) {
    auto open = item(name + "-open", "Open", Accelerator{platform::kModifierCtrl, "KeyO"});
    auto wrap = node(MenuKind::check, name + "-wrap", "Wrap");
    return node(MenuKind::menu, name, "", {node(MenuKind::submenu, "file", "&File", {open, wrap})});
  };
  auto accel_groups = [&] {
    // GTK owns this list, so it is counted and not freed.
    return g_slist_length(gtk_accel_groups_from_object(G_OBJECT(toplevel)));
  };
  // What the toolkit made for a bar: the bar, a submenu, an item and the accelerator group.
  struct Watched {
    // Each slot is registered with GObject, which sets it to null when its object goes away. The
    // slots' addresses are what is registered, so a Watched must not be copied or moved after
    // watch().
    std::array<gpointer, 4> objects{};
    void watch() {
      for (gpointer& object : objects) {
        // A slot that starts out null would make gone() true without proving anything.
        ASSERT_NE(object, nullptr);
        g_object_add_weak_pointer(G_OBJECT(object), &object);
      }
    }
    bool gone() const {
      return std::all_of(objects.begin(), objects.end(), [](gpointer o) { return o == nullptr; });
    }
  };
  auto watch_bar = [&](Watched& watched) {
    GtkWidget* file = submenu_of(bar(), "File");
    GSList* groups = gtk_accel_groups_from_object(G_OBJECT(toplevel));
    // The list order matters little: all four must be found now, and all four must be gone later.
    watched.objects = {bar(), file, item_labelled(file, "Open"),
                       groups != nullptr ? groups->data : nullptr};
    watched.watch();
  };

  auto first = menu_with("first");
  std::weak_ptr<MenuNode> first_node = first;
  ASSERT_TRUE(window->set_menu(std::move(first)).ok());
  ASSERT_TRUE(bar_laid_out());
  ASSERT_EQ(accel_groups(), 1u);
  Watched first_widgets;
  // The assertions inside the helper only leave the helper. The wrapper stops the test as well.
  ASSERT_NO_FATAL_FAILURE(watch_bar(first_widgets));

  auto second = menu_with("second");
  std::weak_ptr<MenuNode> second_node = second;
  ASSERT_TRUE(window->set_menu(std::move(second)).ok());
  ASSERT_TRUE(bar_laid_out());
  EXPECT_TRUE(spin_until([&] { return first_widgets.gone() && first_node.expired(); }));
  // Still one: the old group was taken off the window and the new one put on.
  EXPECT_EQ(accel_groups(), 1u);
  Watched second_widgets;
  ASSERT_NO_FATAL_FAILURE(watch_bar(second_widgets));

  // From here on `toplevel` dangles. The remaining check reads only the weak pointers, which stay
  // valid.
  window->destroy();
  EXPECT_TRUE(spin_until([&] { return second_widgets.gone() && second_node.expired(); }));
}

// The page reports the field's value on each input event, so the reports show what every command
// did to the text. Selecting changes no text and gives no report, hence the first one after
// "ready" belongs to the cut.
TEST_F(MenuTest, EditingCommandsRunInTheFocusedPage) {
  server.page("/edit",
              R"(<!doctype html><body><input id="field" value="hello" autofocus><script>)" +
                  std::string(kReportScript) + R"js(
    const field = document.getElementById('field');
    field.addEventListener('input', () => report(field.value));
    field.focus();
    report('ready');
  </script>)js");
  WindowSettings settings = small_window();
  settings.title = "editing";
  platform::WebView* webview = open_page("/edit", {}, settings);
  ASSERT_NE(webview, nullptr);
  toplevel = shown_toplevel("editing");
  ASSERT_NE(toplevel, nullptr);
  page = webview;
  ASSERT_EQ(server.next_report(), "ready");
  // The commands act on the focused page, so the focus must have arrived before the first one is
  // sent.
  ASSERT_TRUE(focus_page());
  webview->window().edit(platform::EditCommand::select_all);
  webview->window().edit(platform::EditCommand::cut);
  // An empty string is a report that came, not a missing one: next_report() would answer nullopt
  // on timeout.
  EXPECT_EQ(server.next_report(), "");
  webview->window().edit(platform::EditCommand::undo);
  EXPECT_EQ(server.next_report(), "hello");
}

TEST_F(MenuTest, AboutDialogShowsTitleAndTextAndClosesOnItsButton) {
  platform::Window* window = open_shown("about owner");
  ASSERT_NE(window, nullptr);
  // The text ends in a line break, which the dialog is expected to leave out of its label.
  platform::AboutDialog about{"About Ovu PRO", "Ovu PRO\nVersion 1.2.3\n", red_square()};
  window->show_about(about);
  GtkWindow* dialog = shown_toplevel("About Ovu PRO");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), toplevel);
  // Not modal: the owner window stays usable while the dialog is open.
  EXPECT_FALSE(gtk_window_get_modal(dialog));
  // The search is limited to the content area, because the close button has a label too.
  GtkWidget* label = find_widget(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), GTK_TYPE_LABEL);
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(label))), "Ovu PRO\nVersion 1.2.3");
  EXPECT_NE(find_widget(GTK_WIDGET(dialog), GTK_TYPE_IMAGE), nullptr);

  GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
  ASSERT_NE(close, nullptr);
  // Emits the click directly, without the X server, so neither pointer nor focus matters here.
  gtk_button_clicked(GTK_BUTTON(close));
  EXPECT_TRUE(spin_until([&] { return toplevel_titled("About Ovu PRO") == nullptr; }));
}

// A page of the shell that builds its menus through the menu commands and reports every
// activation its channel hears.
const std::string kMenuPage = "<!doctype html><html><body><textarea autofocus></textarea><script>" +
                              std::string(kReportScript) + R"js(
  const I = window.__ORVEK_INTERNALS__;
  const channel = () => '__CHANNEL__:' + I.transformCallback((data) => {
    if (data && 'message' in data) report({ activated: data.message });
  });
  const handler = channel();
  const rids = {};
  const run = (step) => step().catch((error) => report({ error: String(error) }));
  run(async () => {
    [rids.bar] = await I.invoke('plugin:menu|new', { kind: 'Menu', handler, options: { items: [
      { id: 'file', text: '&File', items: [
        { id: 'open', text: '&Open', accelerator: 'CmdOrCtrl+O', handler },
        { id: 'wrap', text: 'Wrap', checked: false, handler },
        { item: 'Separator' },
        { item: { About: { name: 'Ovu Test', version: '1.2.3', authors: ['Ann', 'Bo'] } } },
      ] },
    ] } });
    [rids.context] = await I.invoke('plugin:menu|new', { kind: 'Menu', handler, options: { items: [
      { id: 'first', text: 'First', handler }, { id: 'second', text: 'Second', handler },
    ] } });
    await I.invoke('plugin:menu|set_as_window_menu', { rid: rids.bar });
    const [[file]] = await I.invoke('plugin:menu|items', { rid: rids.bar, kind: 'Menu' });
    [rids.wrap] = await I.invoke('plugin:menu|get', { rid: file, kind: 'Submenu', id: 'wrap' });
    report('ready');
  });
  window.setChecked = (checked) => run(async () => {
    await I.invoke('plugin:menu|set_checked', { rid: rids.wrap, checked });
    report({ checked: await I.invoke('plugin:menu|is_checked', { rid: rids.wrap }) });
  });
  window.isChecked = () => run(async () => {
    report({ checked: await I.invoke('plugin:menu|is_checked', { rid: rids.wrap }) });
  });
  window.popUp = (x, y) => run(async () => {
    await I.invoke('plugin:menu|popup', { rid: rids.context, kind: 'Menu',
                                          at: { Logical: { x, y } } });
    report('popped');
  });
</script></body></html>)js";

// Takes the menus through the whole path: the page invokes the menu commands, the shell builds the
// native bar, and activations return to the page over its channel, which reports them to the test.
class MenuShellTest : public ShellEngineTest {
 protected:
  // Starts the shell on the menu page and waits for its menu bar.
  void open_main() {
    ASSERT_NO_FATAL_FAILURE(make_shell(Page{kMenuPage, "text/html; charset=utf-8", {}}));
    auto started = shell->setup();
    ASSERT_TRUE(started.ok()) << started.error();
    // The page reports this after it has set the bar and looked up the id of `wrap`, so
    // setChecked() and isChecked() can be called from then on.
    ASSERT_EQ(server.next_report(), "ready");
    toplevel = shown_toplevel("Ovu PRO");
    ASSERT_NE(toplevel, nullptr);
    ASSERT_TRUE(spin_until([&] {
      GtkWidget* b = bar();
      return b != nullptr && gtk_widget_get_mapped(b) && gtk_widget_get_allocated_height(b) > 1;
    }));
    // The shell opens only the main window here, so the first window and its first web view are
    // the ones under test.
    window = backend->windows().front();
    page = window->webviews().front();
  }

  GtkWidget* bar() const { return find_widget(GTK_WIDGET(toplevel), GTK_TYPE_MENU_BAR); }

  // Opens the bar's File menu with a click and answers it once it is on screen.
  GtkWidget* open_file_menu() {
    // The submenu widget exists before it is opened, so it can be fetched first and then watched
    // until it is mapped and laid out.
    GtkWidget* file = submenu_of(bar(), "File");
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return nullptr;
    click(item_labelled(bar(), "File"));
    const bool shown = spin_until(
        [&] { return gtk_widget_get_mapped(file) && gtk_widget_get_allocated_height(file) > 1; });
    EXPECT_TRUE(shown) << "the File menu did not open";
    return shown ? file : nullptr;
  }

  GtkWindow* toplevel = nullptr;
  platform::Window* window = nullptr;
  platform::WebView* page = nullptr;
};

// The check mark lives in both the node and the widget. The test changes it once from the page and
// once by a click, and reads the other side each time.
TEST_F(MenuShellTest, PageMenusReportAcceleratorsAndClicksAndKeepCheckMarksInStep) {
  ASSERT_NO_FATAL_FAILURE(open_main());
  GtkWidget* view = find_widget(GTK_WIDGET(toplevel), g_type_from_name("WebKitWebView"));
  ASSERT_NE(view, nullptr);
  window->focus();
  page->focus();
  ASSERT_TRUE(spin_until([&] { return window->is_focused() && gtk_widget_has_focus(view); }));

  press_keys({XK_Control_L, XK_o});
  EXPECT_EQ(next_report_json(), (nlohmann::json{{"activated", "open"}}));

  // The page's check mark shows in the bar.
  page->evaluate_script("setChecked(true)");
  // The report is sent after both commands have been answered, so the bar can be read without
  // another wait.
  EXPECT_EQ(next_report_json(), (nlohmann::json{{"checked", true}}));
  GtkWidget* file = submenu_of(bar(), "File");
  ASSERT_NE(file, nullptr);
  auto* wrap = GTK_CHECK_MENU_ITEM(item_labelled(file, "Wrap"));
  EXPECT_TRUE(gtk_check_menu_item_get_active(wrap));

  // A click on it clears both the widget's mark and the page's, and the page hears of it.
  ASSERT_NE(open_file_menu(), nullptr);
  // GTK flips the mark itself on a click. The node has to follow, which the page's isChecked()
  // reads back as false.
  click(GTK_WIDGET(wrap));
  EXPECT_EQ(next_report_json(), (nlohmann::json{{"activated", "wrap"}}));
  page->evaluate_script("isChecked()");
  EXPECT_EQ(next_report_json(), (nlohmann::json{{"checked", false}}));
  EXPECT_FALSE(gtk_check_menu_item_get_active(wrap));
}

TEST_F(MenuShellTest, PagePopupsReportTheirClicksAndTheAboutItemShowsItsDialog) {
  ASSERT_NO_FATAL_FAILURE(open_main());
  page->evaluate_script("popUp(30, 20)");
  // The command is answered without waiting for the popup to appear, so its appearance is awaited
  // separately.
  EXPECT_EQ(server.next_report(), "popped");
  GtkWidget* popup = nullptr;
  ASSERT_TRUE(spin_until([&] {
    popup = open_popup(toplevel);
    return popup != nullptr && gtk_widget_get_allocated_height(popup) > 1;
  }));
  int x = 0;
  int y = 0;
  gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(popup)), &x, &y);
  const int scale = static_cast<int>(window->scale_factor());
  // The page gave logical coordinates. At a scale of 2 its (30, 20) becomes (60, 40) pixels from
  // the corner of the page area.
  EXPECT_EQ(x * scale, window->inner_position().x + 30 * scale);
  EXPECT_EQ(y * scale, window->inner_position().y + 20 * scale);
  GtkWidget* second = item_labelled(popup, "Second");
  ASSERT_NE(second, nullptr);
  click(second);
  EXPECT_EQ(next_report_json(), (nlohmann::json{{"activated", "second"}}));

  GtkWidget* file = open_file_menu();
  ASSERT_NE(file, nullptr);
  GtkWidget* about = item_labelled(file, "About");
  ASSERT_NE(about, nullptr);
  click(about);
  // shown_toplevel() fails at once when no window has the title, so the dialog's existence is
  // awaited first.
  ASSERT_TRUE(spin_until([] { return toplevel_titled("About Ovu Test") != nullptr; }));
  GtkWindow* dialog = shown_toplevel("About Ovu Test");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(gtk_window_get_transient_for(dialog), toplevel);
  GtkWidget* label = find_widget(gtk_dialog_get_content_area(GTK_DIALOG(dialog)), GTK_TYPE_LABEL);
  ASSERT_NE(label, nullptr);
  // The dialog puts each field given by the page on a line of its own and joins the two authors
  // with a comma.
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(label))),
            "Name: Ovu Test\nVersion: 1.2.3\nAuthors: Ann, Bo");
}

}  // namespace
}  // namespace ovu::engine_test
