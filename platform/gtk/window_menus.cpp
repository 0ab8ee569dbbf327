// A window's menus on GTK 3: the bar above the page area with its accelerators, context menus,
// the editing commands the menus' predefined items lead to, and the About dialog.

#include <algorithm>
#include <string>

#include "platform/gtk/native_webview.hpp"
#include "platform/gtk/native_window.hpp"

namespace ovu::platform::gtk {

namespace {

constexpr int kAboutIconSize = 64;  // logical pixels, at most

const char* editing_command(EditCommand command) {
  switch (command) {
    case EditCommand::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case EditCommand::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case EditCommand::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    case EditCommand::select_all:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    case EditCommand::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case EditCommand::redo:
      break;
  }
  return WEBKIT_EDITING_COMMAND_REDO;
}

}  // namespace

int NativeWindow::menu_bar_height() const {
  if (!menu_bar_) return 0;
  // What the bar asks for is what the box gives it, and is known before the first layout.
  int minimum = 0;
  int natural = 0;
  gtk_widget_get_preferred_height(menu_bar_->widget(), &minimum, &natural);
  return natural;
}

MenuView::Activated NativeWindow::menu_activation() {
  return [this](std::shared_ptr<MenuNode> item) {
    owner_.menu_item_activated(std::move(item), *this);
  };
}

// GTK refuses no bar: the same bar again is built afresh, and taking off none is nothing.
Status NativeWindow::set_menu(std::shared_ptr<MenuNode> menu) {
  OVU_ASSERT_MAIN_THREAD(owner_.queue());
  if (!widget_) return ok_status();
  remove_menu_bar();
  if (menu) {
    menu_accelerators_ = GObjectPtr<GtkAccelGroup>::adopt(gtk_accel_group_new());
    menu_bar_ = std::make_unique<MenuView>(MenuView::Place::bar, std::move(menu), menu_activation(),
                                           menu_accelerators_.get(), scale());
    gtk_window_add_accel_group(gtk_window(), menu_accelerators_.get());
    // Before the window's own handling, which passes the key to the focused web view.
    g_signal_connect(widget_.get(), "key-press-event", G_CALLBACK(&NativeWindow::on_key_press),
                     this);
    gtk_box_pack_start(GTK_BOX(layout_), menu_bar_->widget(), FALSE, FALSE, 0);
    gtk_widget_show(menu_bar_->widget());
  }
  // The page area keeps its limits; the window's grow or shrink by the bar.
  apply_size_constraints();
  return ok_status();
}

void NativeWindow::remove_menu_bar() {
  if (menu_accelerators_ && widget_) {
    gtk_window_remove_accel_group(gtk_window(), menu_accelerators_.get());
    g_signal_handlers_disconnect_by_func(
        widget_.get(), reinterpret_cast<gpointer>(&NativeWindow::on_key_press), this);
  }
  menu_bar_.reset();
  menu_accelerators_ = {};
}

gboolean NativeWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  return window->menu_bar_ && window->menu_bar_->activate_key(*event) ? TRUE : FALSE;
}

void NativeWindow::drop_menus() {
  for (auto& popup : popups_) g_signal_handlers_disconnect_by_data(popup->widget(), this);
  popups_.clear();
  remove_menu_bar();
}

void NativeWindow::menu_changed(const MenuNode& node, MenuChange change) {
  if (!widget_) return;
  if (menu_bar_) menu_bar_->changed(node, change);
  for (auto& popup : popups_) popup->changed(node, change);
}

void NativeWindow::popup_menu(std::shared_ptr<MenuNode> menu, std::optional<PhysicalPosition> at) {
  OVU_ASSERT_MAIN_THREAD(owner_.queue());
  GdkWindow* gw = gdk_window();
  if (!menu || gw == nullptr || !gdk_window_is_viewable(gw)) return;
  auto view = std::make_unique<MenuView>(MenuView::Place::popup, std::move(menu), menu_activation(),
                                         nullptr, scale());
  GtkWidget* popup = view->widget();
  gtk_menu_attach_to_widget(GTK_MENU(popup), widget_.get(), nullptr);
  g_signal_connect(popup, "deactivate", G_CALLBACK(&NativeWindow::on_popup_closed), this);

  // Relative to the toplevel's window; without an event to take it from, the pointer is read.
  GdkDevice* pointer = pointer_of(widget_.get());
  GdkRectangle rect{0, 0, 1, 1};
  if (at) {
    int x = 0;
    int y = 0;
    gtk_widget_translate_coordinates(content_, widget_.get(), 0, 0, &x, &y);
    rect.x = application_sum(x, application_pixels(at->x, scale()), scale());
    rect.y = application_sum(y, application_pixels(at->y, scale()), scale());
  } else if (pointer != nullptr) {
    gdk_window_get_device_position(gw, pointer, &rect.x, &rect.y, nullptr);
  }
  // The request comes from the core, not from an input event; GTK takes the device to grab and
  // the time from the event it is given, so it gets one made up for the pointer, now.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_RELEASE);
  trigger->button.window = GDK_WINDOW(g_object_ref(gw));
  trigger->button.time = GDK_CURRENT_TIME;
  trigger->button.button = GDK_BUTTON_SECONDARY;
  if (pointer != nullptr) gdk_event_set_device(trigger, pointer);
  popups_.push_back(std::move(view));
  gtk_menu_popup_at_rect(GTK_MENU(popup), gw, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         trigger);
  gdk_event_free(trigger);
  // Refused (no grab of the pointer): there is no closing to wait for.
  if (!gtk_widget_get_visible(popup)) on_popup_closed(GTK_MENU_SHELL(popup), this);
}

// GTK closes a menu before it activates the chosen item: the menu is freed on a later turn.
void NativeWindow::on_popup_closed(GtkMenuShell* menu, gpointer self) {
  auto* window = static_cast<NativeWindow*>(self);
  g_signal_handlers_disconnect_by_data(menu, self);
  std::weak_ptr<void> alive = window->alive_;
  window->owner_.queue().post([window, alive, menu] {
    if (alive.expired()) return;
    std::erase_if(window->popups_,
                  [&](const auto& popup) { return popup->widget() == GTK_WIDGET(menu); });
  });
}

void NativeWindow::edit(EditCommand command) {
  OVU_ASSERT_MAIN_THREAD(owner_.queue());
  if (!widget_ || webviews_.empty()) return;
  GtkWidget* focus = gtk_window_get_focus(gtk_window());
  NativeWebView* target = nullptr;
  for (auto& webview : webviews_) {
    GtkWidget* view = webview->widget();
    if (focus != nullptr && (focus == view || gtk_widget_is_ancestor(focus, view))) {
      target = webview.get();
    }
  }
  if (target == nullptr && webviews_.size() == 1) target = webviews_.front().get();
  if (target == nullptr) return;
  webkit_web_view_execute_editing_command(target->view(), editing_command(command));
}

void NativeWindow::show_about(const AboutDialog& about) {
  OVU_ASSERT_MAIN_THREAD(owner_.queue());
  if (!widget_) return;
  // The toolkit owns the dialog; it goes on its button or with the window.
  GtkWidget* dialog =
      gtk_dialog_new_with_buttons(about.title.c_str(), gtk_window(), GTK_DIALOG_DESTROY_WITH_PARENT,
                                  "_Close", GTK_RESPONSE_CLOSE, nullptr);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 18);
  gtk_container_set_border_width(GTK_CONTAINER(row), 18);
  if (about.icon) {
    if (auto icon = pixbuf_from_image(*about.icon)) {
      // At most kAboutIconSize logical pixels, and never drawn larger than the image is.
      const int width = gdk_pixbuf_get_width(icon.get());
      const int height = gdk_pixbuf_get_height(icon.get());
      const double fit =
          std::min(1.0 / scale(), static_cast<double>(kAboutIconSize) / std::max(width, height));
      GtkWidget* image = gtk_image_new();
      show_pixbuf(GTK_IMAGE(image), icon.get(), static_cast<int>(width * fit),
                  static_cast<int>(height * fit), scale());
      gtk_widget_set_valign(image, GTK_ALIGN_START);
      gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    }
  }
  // Its lines as given; the last one's end adds no empty line.
  std::string text = about.text;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row);
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   nullptr);
  gtk_widget_show_all(dialog);
}

}  // namespace ovu::platform::gtk
