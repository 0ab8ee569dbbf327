/*
 * Shows each web view as a Chromium tab, while windows, menus, monitors and the main loop stay
 * with another backend that is wrapped here. A web view opens a tab, attaches a session to it,
 * equips that session and only then sends the commands that were queued meanwhile. The session's
 * events keep a record of frames and script contexts, from which a page message gets its
 * document's address, and paused requests go to the scheme handlers. Requests, exchanges, console
 * lines and failures are also recorded on the backend. Answers arrive later, so callbacks that
 * touch a web view first test whether it still exists.
 */
#include "tests/chromium/chromium_backend.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "platform/scheme_address.hpp"

namespace ovu::chromium_test {

using nlohmann::json;
using platform::PhysicalPosition;
using platform::PhysicalSize;

namespace {

// GLib allocates the encoded text, so it is copied into a string and freed here.
// Fetch.fulfillRequest takes a body in this form, which is how binary replies cross a pipe of JSON
// texts.
std::string base64(const platform::ResponseBody& bytes) {
  gchar* encoded = g_base64_encode(bytes.data(), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

// The length comes from size and not from a terminator, so zero bytes inside a request body
// survive.
platform::Bytes unbase64(const std::string& text) {
  gsize size = 0;
  guchar* decoded = g_base64_decode(text.c_str(), &size);
  platform::Bytes out(decoded, decoded + size);
  g_free(decoded);
  return out;
}

// The page's message channel over a protocol binding. The binding is taken and removed from
// the page's reach before any page script runs; only texts are messages, as on WebView2.
std::string message_channel_script(const std::string& binding) {
  // The closure holds both the binding and Reflect.apply, so a page that later replaces
  // Reflect.apply does not change how messages are sent. defineProperty with only a value makes
  // ipc neither writable nor configurable, and freezing keeps its postMessage. Where the binding
  // is missing the script leaves without defining ipc.
  return "(function () {"
         "  const post = window['" +
         binding +
         "'];"
         "  if (typeof post !== 'function') return;"
         "  delete window['" +
         binding +
         "'];"
         "  const apply = Reflect.apply;"
         "  Object.defineProperty(window, 'ipc', {"
         "    value: Object.freeze({ postMessage: function (message) {"
         "      if (typeof message === 'string') apply(post, window, [message]); } })"
         "  });"
         "})();";
}

// Sixteen hexadecimal digits, each drawn from the random device (a draw of 11 appends b), so a
// page cannot know the name beforehand and two web views are very unlikely to share one.
std::string random_binding_name() {
  std::random_device device;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string name = "__ovu_channel_";
  for (int i = 0; i < 16; ++i) name.push_back("0123456789abcdef"[digit(device)]);
  return name;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Windows: the other backend's, with this backend's web views in place of its own.

class ChromiumBackend::Window : public platform::Window {
 public:
  // Keeps a reference only: the wrapped window belongs to the other backend and must outlive this
  // wrapper, which passes nearly every call on to it.
  Window(ChromiumBackend&, platform::Window& inner) : inner_(inner) {}

  platform::Window& inner() { return inner_; }
  // Takes ownership. Growing the vector moves the unique_ptr and not the web view, so pointers
  // handed out earlier stay valid.
  void add(std::unique_ptr<platform::WebView> webview) { webviews_.push_back(std::move(webview)); }
  void remove(platform::WebView* webview);
  // The window is going: its web views go too, without on_closed.
  void drop_webviews();

  const std::string& label() const override { return inner_.label(); }
  std::string title() const override { return inner_.title(); }
  void set_title(std::string_view title) override { inner_.set_title(title); }
  double scale_factor() const override { return inner_.scale_factor(); }
  PhysicalSize inner_size() const override { return inner_.inner_size(); }
  PhysicalSize outer_size() const override { return inner_.outer_size(); }
  PhysicalPosition inner_position() const override { return inner_.inner_position(); }
  PhysicalPosition outer_position() const override { return inner_.outer_position(); }
  bool is_visible() const override { return inner_.is_visible(); }
  bool is_focused() const override { return inner_.is_focused(); }
  bool is_maximized() const override { return inner_.is_maximized(); }
  bool is_minimized() const override { return inner_.is_minimized(); }
  bool is_fullscreen() const override { return inner_.is_fullscreen(); }
  bool is_resizable() const override { return inner_.is_resizable(); }
  platform::Theme theme() const override { return inner_.theme(); }
  // Answered from the wrapper's own list and not from the inner window's. The pointers hold until
  // the web view is closed or the window goes.
  std::vector<platform::WebView*> webviews() override {
    std::vector<platform::WebView*> out;
    for (auto& webview : webviews_) out.push_back(webview.get());
    return out;
  }
  // Neither close nor destroy frees the wrapper itself: that happens in the destroyed event that
  // create_window hooks.
  void close() override { inner_.close(); }
  void destroy() override { inner_.destroy(); }
  bool is_decorated() const override { return inner_.is_decorated(); }
  bool is_maximizable() const override { return inner_.is_maximizable(); }
  bool is_minimizable() const override { return inner_.is_minimizable(); }
  bool is_closable() const override { return inner_.is_closable(); }
  bool is_enabled() const override { return inner_.is_enabled(); }
  bool is_always_on_top() const override { return inner_.is_always_on_top(); }
  std::optional<platform::Monitor> current_monitor() const override {
    return inner_.current_monitor();
  }
  void set_resizable(bool on) override { inner_.set_resizable(on); }
  void set_maximizable(bool on) override { inner_.set_maximizable(on); }
  void set_minimizable(bool on) override { inner_.set_minimizable(on); }
  void set_closable(bool on) override { inner_.set_closable(on); }
  void set_decorations(bool on) override { inner_.set_decorations(on); }
  void set_always_on_top(bool on) override { inner_.set_always_on_top(on); }
  void set_always_on_bottom(bool on) override { inner_.set_always_on_bottom(on); }
  void set_fullscreen(bool on) override { inner_.set_fullscreen(on); }
  void set_focusable(bool on) override { inner_.set_focusable(on); }
  void set_skip_taskbar(bool on) override { inner_.set_skip_taskbar(on); }
  void set_visible_on_all_workspaces(bool on) override { inner_.set_visible_on_all_workspaces(on); }
  void set_enabled(bool on) override { inner_.set_enabled(on); }
  Status set_cursor_grab(bool grab) override { return inner_.set_cursor_grab(grab); }
  void set_cursor_visible(bool on) override { inner_.set_cursor_visible(on); }
  void set_cursor_icon(platform::CursorIcon icon) override { inner_.set_cursor_icon(icon); }
  void set_icon(const platform::Image& icon) override { inner_.set_icon(icon); }
  void set_ignore_cursor_events(bool on) override { inner_.set_ignore_cursor_events(on); }
  void set_cursor_position(PhysicalPosition at) override { inner_.set_cursor_position(at); }
  void set_size(PhysicalSize size) override { inner_.set_size(size); }
  platform::SizeConstraints size_constraints() const override { return inner_.size_constraints(); }
  void set_size_constraints(const platform::SizeConstraints& limits) override {
    inner_.set_size_constraints(limits);
  }
  void set_position(PhysicalPosition at) override { inner_.set_position(at); }
  void center() override { inner_.center(); }
  void maximize() override { inner_.maximize(); }
  void unmaximize() override { inner_.unmaximize(); }
  void minimize() override { inner_.minimize(); }
  void unminimize() override { inner_.unminimize(); }
  void show() override { inner_.show(); }
  void hide() override { inner_.hide(); }
  void focus() override { inner_.focus(); }
  void set_background_color(std::optional<platform::Color> color) override {
    inner_.set_background_color(color);
  }
  void set_theme(std::optional<platform::Theme> theme) override { inner_.set_theme(theme); }
  void request_user_attention(std::optional<platform::UserAttention> kind) override {
    inner_.request_user_attention(kind);
  }
  Status start_dragging() override { return inner_.start_dragging(); }
  Status start_resize_dragging(platform::ResizeDirection direction) override {
    return inner_.start_resize_dragging(direction);
  }
  void set_progress(std::optional<platform::ProgressState> state,
                    std::optional<std::uint64_t> percent) override {
    inner_.set_progress(state, percent);
  }
  void set_overlay_icon(const std::optional<platform::Image>& icon) override {
    inner_.set_overlay_icon(icon);
  }
  void set_content_protected(bool on) override { inner_.set_content_protected(on); }
  Status set_menu(std::shared_ptr<platform::MenuNode> menu) override {
    return inner_.set_menu(std::move(menu));
  }
  void popup_menu(std::shared_ptr<platform::MenuNode> menu,
                  std::optional<PhysicalPosition> at) override {
    inner_.popup_menu(std::move(menu), at);
  }
  void edit(platform::EditCommand command) override { inner_.edit(command); }
  void show_about(const platform::AboutDialog& about) override { inner_.show_about(about); }

 private:
  platform::Window& inner_;
  std::vector<std::unique_ptr<platform::WebView>> webviews_;
};

// ---------------------------------------------------------------------------------------------
// Web views: one Chromium tab each, on a flattened session of its own.

class ChromiumBackend::WebView : public platform::WebView {
 public:
  WebView(ChromiumBackend& backend, Window& window, platform::WebViewSpec spec)
      : backend_(backend),
        window_(window),
        label_(std::move(spec.label)),
        schemes_(std::move(spec.schemes)),
        on_message_(std::move(spec.on_message)),
        on_closed_(std::move(spec.on_closed)),
        on_document_committed_(std::move(spec.on_document_committed)),
        binding_(random_binding_name()),
        size_(window.inner_size()) {
    // The label, schemes and callbacks have been moved out of spec by now; start reads only
    // init_scripts and url, which have not.
    start(spec);
  }
  ~WebView() override {
    *alive_ = false;
    // Listeners go before the tab is closed, so that no later event is routed to a freed object.
    // Each identifier is empty until its answer has come, hence the tests.
    if (!session_.empty()) backend_.cdp().unlisten(session_);
    for (const auto& child : children_) backend_.cdp().unlisten(child);
    if (!target_.empty()) backend_.cdp().send("Target.closeTarget", {{"targetId", target_}});
  }

  const std::string& label() const override { return label_; }
  platform::Window& window() override { return window_; }
  std::string url() const override { return url_; }
  // Takes effect later: url() keeps giving the old address until Page.frameNavigated reports the
  // commit. Before the tab is ready the command waits in queued_.
  void navigate(std::string_view url) override {
    command("Page.navigate", {{"url", std::string(url)}});
  }
  // No reply is passed, so the result and an exception inside it are dropped; evaluate is the call
  // that reports them.
  void evaluate_script(std::string_view script) override {
    command("Runtime.evaluate", in_document({{"expression", std::string(script)}}));
  }
  PhysicalPosition position() const override { return position_; }
  PhysicalSize size() const override { return auto_resize_ ? window_.inner_size() : size_; }
  // Only remembered for position(); nothing is sent to the tab.
  void set_position(PhysicalPosition position) override { position_ = position; }
  // A size given explicitly ends auto resizing, since size() would otherwise go on answering with
  // the window's.
  void set_size(PhysicalSize size) override {
    size_ = size;
    auto_resize_ = false;
  }
  void set_auto_resize(bool on) override {
    // Freezes the size at the moment of switching off: if the window is 800 by 600 then, size()
    // still says 800 by 600 after the window has grown. When auto resizing was already off, the
    // size set earlier is kept.
    if (auto_resize_ && !on) size_ = window_.inner_size();
    auto_resize_ = on;
  }
  // Gives done either a value and an empty error, or null and an error text. A promise is awaited,
  // and the value is returned as JSON rather than as a handle to an object in the page.
  void evaluate(const std::string& expression, Evaluated done) {
    command(
        "Runtime.evaluate",
        in_document({{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}),
        [done](const json& result, const std::string& failure) {
          if (!failure.empty()) return done(nullptr, failure);
          // A script that throws is still an answered command: failure is empty and the exception
          // lies in the result. An Error object has a description; a thrown string has none, so
          // the caller gets the general text instead.
          if (auto thrown = result.find("exceptionDetails"); thrown != result.end()) {
            const json exception = thrown->value("exception", json::object());
            return done(nullptr,
                        exception.value("description", thrown->value("text", "exception")));
          }
          // A result without a value, such as undefined, reaches the caller as null with an empty
          // error.
          done(result.value("result", json::object()).value("value", json(nullptr)), {});
        });
  }

  // Aimed at the top document shown now. Chromium holds a session's commands back while a
  // navigation is under way and runs them after the commit: aimed at no document, a script
  // meant for the one that was shown would run in its successor. Aimed, it is dropped when its
  // document is gone.
  json in_document(json params) const {
    // 0 leaves contextId out, so the script runs in whatever document is shown. -1 is sent as it
    // stands and names no context, so the script does not run. The choice is made at the time of
    // the call, also for a command that then waits in queued_.
    if (main_context_ != 0) params["contextId"] = main_context_;
    return params;
  }

  void focus() override {}
  void set_zoom(double) override {}
  void set_background(platform::Color color) override {
    // The protocol takes red, green and blue from 0 to 255 but alpha from 0 to 1, so an alpha of
    // 128 is sent as about 0.5.
    command(
        "Emulation.setDefaultBackgroundColorOverride",
        {{"color",
          {{"r", color.red}, {"g", color.green}, {"b", color.blue}, {"a", color.alpha / 255.0}}}});
  }
  void set_visible(bool) override {}
  // Everything the profile keeps, as WebView2's ClearBrowsingDataAll: cookies and the cache are
  // the browser's, storage (local, session, IndexedDB, service workers, caches) is kept per
  // origin, so each origin a page was shown from is cleared by name.
  void clear_browsing_data(std::function<void(Status)> done) override {
    // Shared by the copies of finish, one for each command. With two known origins there are 2 + 2
    // = 4 commands, and done runs when the fourth answer brings the count to 0. Only the first
    // error is kept, but the remaining answers are still awaited.
    auto outstanding = std::make_shared<std::size_t>(0);
    auto first_error = std::make_shared<std::string>();
    auto finish = [done, outstanding, first_error](const json&, const std::string& e) {
      if (!e.empty() && first_error->empty()) *first_error = e;
      if (--*outstanding == 0 && done) {
        done(first_error->empty() ? ok_status() : Status(error(*first_error)));
      }
    };
    std::vector<std::pair<std::string, json>> commands = {
        {"Network.clearBrowserCookies", json::object()},
        {"Network.clearBrowserCache", json::object()}};
    for (const auto& origin : backend_.origins_) {
      commands.push_back(
          {"Storage.clearDataForOrigin", {{"origin", origin}, {"storageTypes", "all"}}});
    }
    *outstanding = commands.size();
    // The count was set in full before this loop, so an early answer cannot bring it to 0 too
    // soon. Going through command() makes a clearing asked for before the tab is ready wait its
    // turn.
    for (auto& [method, params] : commands) command(method, std::move(params), finish);
  }
  void close() override {
    // The callback is moved out and the other two are emptied before it runs, so no message or
    // commit is delivered while the owner is being told. Removal comes last because no member may
    // be touched after it.
    auto closed = std::move(on_closed_);
    on_message_ = nullptr;
    on_document_committed_ = nullptr;
    if (closed) closed();
    window_.remove(this);  // frees this object
  }

 private:
  // One script context of a frame, kept so that binding_called can tell which document a message
  // came from.
  struct Context {
    std::string frame;
    std::string url;  // of its document, as it was when it was made or last moved within itself
  };

  // Two round trips: createTarget gives the tab's identifier, and attachToTarget gives the session
  // that the later commands are addressed to. If either fails, the failure is recorded, ready_
  // stays false and what is queued is not sent.
  void start(const platform::WebViewSpec& spec) {
    for (const auto& script : spec.init_scripts) init_scripts_.push_back(script.source);
    std::weak_ptr<bool> alive = alive_;
    // First in the queue, so scripts asked for before the tab is ready are sent after it. The tab
    // itself opens on about:blank, because a document loaded at creation would start before the
    // scripts and filters are in place.
    if (!spec.url.empty()) queued_.push_back({"Page.navigate", json{{"url", spec.url}}, {}});
    backend_.cdp().send("Target.createTarget", {{"url", "about:blank"}}, {},
                        [this, alive](const json& result, const std::string& failure) {
                          if (alive.expired()) return;
                          if (!failure.empty()) return fail("Target.createTarget: " + failure);
                          target_ = result.value("targetId", std::string());
                          // A tab's top frame has the tab's identifier.
                          main_frame_ = target_;
                          backend_.cdp().send(
                              "Target.attachToTarget", {{"targetId", target_}, {"flatten", true}},
                              {}, [this, alive](const json& attached, const std::string& why) {
                                if (alive.expired()) return;
                                if (!why.empty()) return fail("Target.attachToTarget: " + why);
                                session_ = attached.value("sessionId", std::string());
                                attached_();
                              });
                        });
  }

  // The session exists: equip the tab, in order, then send what waited for it.
  void attached_() {
    std::weak_ptr<bool> alive = alive_;
    // Listening must start before equip: Runtime.enable makes the browser announce the contexts
    // that already exist, and those events would otherwise find no listener.
    backend_.cdp().listen(session_, [this, alive](const std::string& method, const json& params) {
      if (!alive.expired()) event(session_, method, params);
    });
    // Only when every setup command has been answered does the first navigation start, so its
    // document gets the scripts and filters.
    equip(session_, "", [this] { set_up(); });
  }

  // The tab's frames of other sites are targets of their own, each started paused: equipped as
  // the tab is (channel, scripts, interception, their own frames of other sites), then let go.
  void attached(const json& params) {
    const std::string child = params.value("sessionId", std::string());
    const json info = params.value("targetInfo", json::object());
    if (child.empty()) return;
    if (info.value("type", std::string()) != "iframe") {
      // Workers have no document and no channel; they only must not stay paused.
      backend_.cdp().send("Runtime.runIfWaitingForDebugger", json::object(), child);
      return;
    }
    // Remembered so that detached and the destructor can stop listening to this session.
    children_.insert(child);
    std::weak_ptr<bool> alive = alive_;
    backend_.cdp().listen(
        child, [this, alive, child](const std::string& method, const json& event_params) {
          if (!alive.expired()) event(child, method, event_params);
        });
    // Letting the frame go must wait for all the answers, or its page scripts could run before the
    // channel and the init scripts are registered. The prefix only marks failures, as in "a
    // frame's Page.enable: ...".
    equip(child, "a frame's ", [this, child] {
      backend_.cdp().send("Runtime.runIfWaitingForDebugger", json::object(), child);
    });
  }

  // Sends `session` the commands that equip a document of this web view: the message channel,
  // the init scripts in order, the schemes' interception, and the following of frames of other
  // sites. Page and Runtime commands are applied by the renderer, Fetch by the browser: their
  // answers do not come back in the order they were sent, so `done` runs once every one has
  // been answered (and never once this web view is gone).
  void equip(const std::string& session, const std::string& whose, std::function<void()> done) {
    // Scripts for new documents run in the order they were added. With the channel script first,
    // init scripts find window.ipc in place and the raw binding already gone.
    std::vector<std::pair<std::string, json>> commands = {
        {"Page.enable", json::object()},
        {"Runtime.enable", json::object()},
        {"Runtime.addBinding", {{"name", binding_}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", message_channel_script(binding_)}}}};
    for (const auto& source : init_scripts_) {
      commands.push_back({"Page.addScriptToEvaluateOnNewDocument", {{"source", source}}});
    }
    commands.push_back({"Fetch.enable", {{"patterns", scheme_patterns()}}});
    commands.push_back({"Target.setAutoAttach", kAutoAttach});
    // One count shared by all the replies. A command that fails is recorded and still counted
    // down, so done runs even when part of the equipment was refused.
    auto outstanding = std::make_shared<std::size_t>(commands.size());
    std::weak_ptr<bool> alive = alive_;
    for (auto& [method, params] : commands) {
      backend_.cdp().send(method, std::move(params), session,
                          [this, alive, outstanding, done, what = whose + method](
                              const json&, const std::string& failure) {
                            if (alive.expired()) return;
                            if (!failure.empty()) fail(what + ": " + failure);
                            if (--*outstanding == 0) done();
                          });
    }
  }

  void detached(const json& params) {
    const std::string child = params.value("sessionId", std::string());
    // A worker's session was never put in children_ nor listened to, so there is nothing to undo
    // for it.
    if (children_.erase(child) == 0) return;
    backend_.cdp().unlisten(child);
    contexts_.erase(child);
  }

  json scheme_patterns() const {
    json patterns = json::array();
    for (const auto& [name, handler] : schemes_) {
      for (const char* web : {"http", "https"}) {
        patterns.push_back({{"urlPattern", std::string(web) + "://" + name + ".localhost/*"},
                            {"requestStage", "Request"}});
      }
    }
    return patterns;
  }

  void set_up() {
    // From here command() sends directly. The queue is moved out before it is walked, so a command
    // issued meanwhile cannot change the list being read, and the waiting commands go out in the
    // order they were made.
    ready_ = true;
    auto queued = std::move(queued_);
    queued_.clear();
    for (auto& [method, params, reply] : queued) {
      backend_.cdp().send(method, std::move(params), session_, std::move(reply));
    }
  }

  // The way for commands meant for the tab's own session: sent at once when the tab is ready,
  // otherwise kept together with the reply. Setup commands do not come this way, since ready_ is
  // set only after they are answered.
  void command(const std::string& method, json params, CdpPipe::Reply reply = {}) {
    if (ready_) {
      backend_.cdp().send(method, std::move(params), session_, std::move(reply));
      return;
    }
    queued_.push_back({method, std::move(params), std::move(reply)});
  }

  // A failure with no caller to return it to is collected on the backend under the web view's
  // label, and work goes on.
  void fail(std::string what) { backend_.failures_.push_back(label_ + ": " + std::move(what)); }

  // An event of the tab's session or of one of its frames' sessions.
  void event(const std::string& session, const std::string& method, const json& params) {
    // The first event of a session creates its map. Keeping the maps apart matters because two
    // sessions may use the same context number for different documents.
    auto& contexts = contexts_[session];
    const bool top = session == session_;
    if (method == "Runtime.bindingCalled") return binding_called(session, params);
    if (method == "Fetch.requestPaused") return request_paused(session, params);
    if (method == "Page.frameNavigated") return frame_navigated(top, contexts, params);
    if (method == "Target.attachedToTarget") return attached(params);
    if (method == "Target.detachedFromTarget") return detached(params);
    if (method == "Page.navigatedWithinDocument") {
      const std::string frame = params.value("frameId", std::string());
      const std::string url = params.value("url", std::string());
      // A fragment or history change keeps the document and its contexts, so the address is
      // updated in place: for the frame, for its contexts and, for the top frame, in url_. It is
      // no commit, so on_document_committed_ is not called.
      frames_[frame] = url;
      for (auto& [id, context] : contexts) {
        if (context.frame == frame) context.url = url;
      }
      if (frame == main_frame_) url_ = url;
      return;
    }
    if (method == "Runtime.executionContextCreated") {
      const json context = params.value("context", json::object());
      const json aux = context.value("auxData", json::object());
      Context made;
      made.frame = aux.value("frameId", std::string());
      // A frame that has not been heard of yet gives an empty address, which frame_navigated fills
      // in at the commit.
      made.url = frames_.count(made.frame) != 0 ? frames_[made.frame] : std::string();
      const int id = context.value("id", 0);
      // Only the default context of the tab's top frame becomes the target of scripts: isolated
      // worlds are not default, and the numbers of other sessions mean nothing in this one.
      if (top && aux.value("isDefault", false) && made.frame == main_frame_) main_context_ = id;
      contexts[id] = std::move(made);
      return;
    }
    if (method == "Runtime.consoleAPICalled") {
      // One line for each call: console.log("a", 1) becomes "log: a 1". Strings are added bare;
      // other values use the browser's description, or their JSON when there is none.
      std::string line = params.value("type", std::string("log")) + ":";
      for (const auto& arg : params.value("args", json::array())) {
        const json value = arg.value("value", json(nullptr));
        line += " " + (value.is_string() ? value.get<std::string>()
                                         : arg.value("description", value.dump()));
      }
      backend_.console_.push_back(std::move(line));
      return;
    }
    if (method == "Runtime.exceptionThrown") {
      const json details = params.value("exceptionDetails", json::object());
      const json thrown = details.value("exception", json::object());
      backend_.console_.push_back(
          "exception: " + thrown.value("description", details.value("text", std::string())));
      return;
    }
    if (method == "Runtime.executionContextDestroyed") {
      const int id = params.value("executionContextId", 0);
      contexts.erase(id);
      // Not 0, which would send the next script to whichever document comes after this one.
      if (top && id == main_context_) main_context_ = -1;
      return;
    }
    if (method == "Runtime.executionContextsCleared") {
      contexts.clear();
      // Until the next document's context exists, scripts have nowhere to go.
      if (top && main_context_ != 0) main_context_ = -1;
      return;
    }
  }

  // Serves the frames of all sessions: the address is recorded and its origin noted for
  // clear_browsing_data. Only the tab's own frame without a parent goes on to change url_ and call
  // the handler.
  void frame_navigated(bool top, std::map<int, Context>& contexts, const json& params) {
    const json frame = params.value("frame", json::object());
    if (params.value("type", std::string("Navigation")) != "Navigation") return;
    const std::string id = frame.value("id", std::string());
    const std::string url = frame.value("url", std::string()) + frame.value("urlFragment", "");
    frames_[id] = url;
    backend_.saw_origin(url);
    // The new document's contexts may have been announced before its commit.
    for (auto& [context_id, context] : contexts) {
      if (context.frame == id && context.url.empty()) context.url = url;
    }
    // The session is tested as well as parentId, so a frame of another site never counts as the
    // top document.
    if (!top || frame.contains("parentId")) return;
    main_frame_ = id;
    url_ = url;
    // The new document is the one shown; its context follows, and until then scripts go to
    // whatever the tab shows, which is this document.
    main_context_ = 0;
    if (on_document_committed_) {
      // Copied because the handler may close this web view and free the member while it runs. No
      // member may be used after the call.
      auto handler = on_document_committed_;
      handler(url);
    }
  }

  void binding_called(const std::string& session, const json& params) {
    // close() empties on_message_, so a message that arrives while the web view is closing ends
    // here.
    if (params.value("name", std::string()) != binding_ || !on_message_) return;
    // Context identifiers are a renderer's: a frame of another site has its own.
    auto& contexts = contexts_[session];
    auto context = contexts.find(params.value("executionContextId", 0));
    // A context the session never announced names no document: the message is not judged.
    if (context == contexts.end()) return;
    // Copied first: the handler may close the window and with it this web view.
    platform::MessageHandler handler = on_message_;
    // The address comes from the recorded context and not from the message, so a page cannot name
    // another document as the sender. It is noted before the handler runs, while this web view
    // surely exists.
    backend_.message_documents_.push_back(context->second.url);
    handler(params.value("payload", std::string()), context->second.url);
  }

  // The browser holds the request until it is continued or fulfilled, so both ways out answer with
  // the request's identifier on the session that reported it.
  void request_paused(const std::string& session, const json& params) {
    const std::string id = params.value("requestId", std::string());
    const json request = params.value("request", json::object());
    platform::SchemeRequest parsed;
    parsed.uri = request.value("url", std::string()) + request.value("urlFragment", "");
    parsed.method = request.value("method", std::string("GET"));
    const json request_headers = request.value("headers", json::object());
    for (const auto& [name, value] : request_headers.items()) {
      parsed.headers.emplace_back(name,
                                  value.is_string() ? value.get<std::string>() : value.dump());
    }
    // The entries carry the body as base64 chunks, which keep every byte and are joined in order.
    // The plain text form is used only when there are no entries.
    if (auto entries = request.find("postDataEntries"); entries != request.end()) {
      for (const auto& entry : *entries) {
        auto bytes = unbase64(entry.value("bytes", std::string()));
        parsed.body.insert(parsed.body.end(), bytes.begin(), bytes.end());
      }
    } else if (auto text = request.find("postData"); text != request.end() && text->is_string()) {
      const auto& s = text->get_ref<const std::string&>();
      parsed.body.assign(s.begin(), s.end());
    }
    // A body of exactly kMaxSchemeBodyBytes passes. One byte more and the handler gets an empty
    // body with body_too_large set, so it can tell this from a request that had no body.
    if (parsed.body.size() > platform::kMaxSchemeBodyBytes) {
      parsed.body.clear();
      parsed.body_too_large = true;
    }
    const std::string name = platform::localhost_scheme(parsed.uri);
    const platform::SchemeHandler* handler = nullptr;
    for (const auto& [scheme, h] : schemes_) {
      // The loop does not stop at a match, so the last of two handlers registered under one name
      // is used.
      if (scheme == name) handler = &h;
    }
    if (handler == nullptr) {
      // No handler for this name: the request goes on its normal way, since the page would
      // otherwise wait for an answer that never comes.
      backend_.cdp().send("Fetch.continueRequest", {{"requestId", id}}, session);
      return;
    }
    // Recorded before the handler runs, so a request is listed even if it is never answered.
    backend_.requests_.push_back(parsed);
    std::weak_ptr<bool> backend_alive = backend_.alive_;
    std::weak_ptr<bool> alive = alive_;
    // A reply can be copied and called at any later time. All the copies share this flag, so only
    // the first call answers the request.
    auto answered = std::make_shared<bool>(false);
    // The reply may outlive this web view, so it captures the backend's address and its own copies
    // of the identifier and session instead of this.
    ChromiumBackend* backend = &backend_;
    platform::SchemeRequest recorded = parsed;
    platform::SchemeReply reply = [backend, backend_alive, alive, answered, id, session,
                                   recorded](platform::SchemeResponse response) {
      if (*answered || backend_alive.expired()) return;
      *answered = true;
      // Comes before the test of the tab, so an answer too late for its tab is still listed among
      // the exchanges.
      backend->exchanges_.push_back({recorded, response});
      // A tab that has gone takes its paused requests with it.
      if (alive.expired()) return;
      json headers = json::array();
      for (const auto& [n, v] : response.headers) headers.push_back({{"name", n}, {"value", v}});
      backend->cdp().send("Fetch.fulfillRequest",
                          {{"requestId", id},
                           {"responseCode", response.status},
                           {"responseHeaders", headers},
                           {"body", base64(response.body)}},
                          session, [backend, backend_alive](const json&, const std::string& e) {
                            if (!e.empty() && !backend_alive.expired())
                              backend->failures_.push_back("Fetch.fulfillRequest: " + e);
                          });
    };
    // Copied out of schemes_, because the handler may close this web view and destroy the list
    // while it is still running.
    platform::SchemeHandler run = *handler;
    run(std::move(parsed), std::move(reply));
  }

  ChromiumBackend& backend_;
  Window& window_;
  std::string label_;
  std::vector<std::pair<std::string, platform::SchemeHandler>> schemes_;
  platform::MessageHandler on_message_;
  std::function<void()> on_closed_;
  std::function<void(std::string)> on_document_committed_;
  std::string binding_;
  std::vector<std::string> init_scripts_;
  std::string target_;
  std::string session_;
  // flatten gives each child target a session on the same pipe, and waitForDebuggerOnStart holds
  // it until runIfWaitingForDebugger. equip sends this to frame sessions too, so frames within
  // frames are followed as well.
  static inline const json kAutoAttach = {
      {"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}};
  bool ready_ = false;
  struct Queued {
    std::string method;
    json params;
    CdpPipe::Reply reply;
  };
  std::vector<Queued> queued_;
  std::string url_ = "about:blank";
  std::string main_frame_;
  // The address last reported for each frame identifier, filled from the events of the tab's
  // session and of its frames' sessions.
  std::map<std::string, std::string> frames_;
  // By session: the tab's own and each of its frames of other sites.
  std::map<std::string, std::map<int, Context>> contexts_;
  std::set<std::string> children_;
  // The top document's context: 0 before the first, -1 while there is none.
  int main_context_ = 0;
  PhysicalPosition position_;
  PhysicalSize size_;
  bool auto_resize_ = true;
  // Callbacks hold a weak pointer to this and test expired(), which turns true once the web view's
  // members are destroyed. Being declared last, it is the first of them to go.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The web view is taken out of the list before it is destroyed at the end of the function, so
// webviews() no longer shows it while its destructor runs. An unknown pointer is ignored.
void ChromiumBackend::Window::remove(platform::WebView* webview) {
  auto it = std::find_if(webviews_.begin(), webviews_.end(),
                         [&](const auto& owned) { return owned.get() == webview; });
  if (it == webviews_.end()) return;
  auto owned = std::move(*it);
  webviews_.erase(it);
}

void ChromiumBackend::Window::drop_webviews() {
  // The whole list is moved out first, so webviews() is already empty while the web views are
  // being destroyed.
  auto webviews = std::move(webviews_);
  webviews_.clear();
}

// ---------------------------------------------------------------------------------------------

Result<std::unique_ptr<ChromiumBackend>> ChromiumBackend::create(
    std::unique_ptr<platform::Backend> windows, const ChromiumOptions& options) {
  // The browser comes first: if it does not start, its error is returned and no backend is made.
  // The other backend was passed by value, so it is then destroyed too.
  auto started = CdpPipe::start(options.executable, options.args);
  if (!started.ok()) return Error{started.error()};
  std::unique_ptr<ChromiumBackend> backend(new ChromiumBackend());
  backend->inner_ = std::move(windows);
  backend->cdp_ = std::move(started.value());
  return backend;
}

ChromiumBackend::~ChromiumBackend() {
  *alive_ = false;
  // The windows go first, with their web views, while the browser can still be told.
  for (platform::Window* window : inner_->windows()) window->destroy();
  // The order matters: remaining wrappers refer to the inner windows, and the destructors of their
  // web views still send to the pipe. So the wrappers go first, then the pipe, then the backend
  // that owns the windows.
  windows_.clear();
  cdp_.reset();
  inner_.reset();
}

std::shared_ptr<platform::MainQueue> ChromiumBackend::main_queue() const {
  return inner_->main_queue();
}
int ChromiumBackend::run(std::function<void()> ready) {
  return inner_->run(std::move(ready));
}
void ChromiumBackend::quit(int exit_code) {
  inner_->quit(exit_code);
}

Result<platform::Window*> ChromiumBackend::create_window(const platform::WindowOptions& options,
                                                         const platform::Image& default_icon,
                                                         platform::WindowEvents events) {
  // The destroyed event must be handed over before the wrapper exists, so it finds the wrapper
  // through this slot, filled in after creation. While the slot is null there is nothing to drop.
  auto slot = std::make_shared<Window*>(nullptr);
  std::weak_ptr<bool> alive = alive_;
  auto destroyed = std::move(events.destroyed);
  events.destroyed = [this, alive, slot, destroyed] {
    // The caller hears of it first, while the wrapper and its web views still exist. The callback
    // may end the backend, so that is tested before the wrapper is touched.
    if (destroyed) destroyed();
    if (alive.expired() || *slot == nullptr) return;
    (*slot)->drop_webviews();
    // Frees the wrapper, so pointers to it that create_window or windows() gave out end here.
    window_gone(*slot);
  };
  auto made = inner_->create_window(options, default_icon, std::move(events));
  if (!made.ok()) return Error{made.error()};
  windows_.push_back(std::make_unique<Window>(*this, **made));
  *slot = windows_.back().get();
  return static_cast<platform::Window*>(windows_.back().get());
}

// The wrapper leaves the list before it is destroyed, so a lookup made during its destruction does
// not find it. A window no longer listed is ignored.
void ChromiumBackend::window_gone(Window* window) {
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const auto& owned) { return owned.get() == window; });
  if (it == windows_.end()) return;
  auto owned = std::move(*it);
  windows_.erase(it);
}

void ChromiumBackend::saw_origin(const std::string& url) {
  GUri* parsed = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return;
  const std::string scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  if ((scheme == "http" || scheme == "https") && host != nullptr && *host != '\0') {
    std::string origin = scheme + "://" + host;
    if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
    origins_.insert(std::move(origin));
  }
  g_uri_unref(parsed);
}

// Finds the wrapper by the identity of the window it wraps. Null means there is none, as while
// create_window is still waiting for the inner window.
ChromiumBackend::Window* ChromiumBackend::wrapper_of(platform::Window& inner) {
  for (auto& window : windows_) {
    if (&window->inner() == &inner) return window.get();
  }
  return nullptr;
}

Result<platform::WebView*> ChromiumBackend::create_webview(platform::Window& window,
                                                           platform::WebViewSpec spec) {
  Window* ours = nullptr;
  for (auto& owned : windows_) {
    // The argument must be one of the wrappers; a window taken straight from the other backend is
    // refused. Searching the list also means an unknown window is never cast.
    if (owned.get() == &window) ours = owned.get();
  }
  if (ours == nullptr) return error("not a window of this backend");
  for (auto* existing : ours->webviews()) {
    // Labels have to be unique within one window only; another window may use the same one.
    if (existing->label() == spec.label) return error("a web view with that label exists");
  }
  if (!cdp_->connected()) return error("the browser is gone");
  // The constructor only begins opening the tab, so the pointer is returned before the tab exists.
  // Commands given to it meanwhile are queued, and a failure to open appears in failures_ rather
  // than in this result.
  auto webview = std::make_unique<WebView>(*this, *ours, std::move(spec));
  platform::WebView* raw = webview.get();
  ours->add(std::move(webview));
  return raw;
}

std::vector<platform::Window*> ChromiumBackend::windows() {
  std::vector<platform::Window*> out;
  for (platform::Window* inner : inner_->windows()) {
    // Keeps the other backend's order and leaves out windows that have no wrapper.
    if (Window* ours = wrapper_of(*inner)) out.push_back(ours);
  }
  return out;
}

void ChromiumBackend::set_app_theme(std::optional<platform::Theme> theme) {
  inner_->set_app_theme(theme);
}

void ChromiumBackend::set_menu_activated(
    std::function<void(platform::MenuNode& item, platform::Window& window)> fn) {
  // The other backend reports its own window, so it is exchanged for the wrapper the caller knows.
  // An activation in a window without a wrapper is dropped.
  inner_->set_menu_activated([this, fn](platform::MenuNode& item, platform::Window& window) {
    Window* ours = wrapper_of(window);
    if (ours != nullptr && fn) fn(item, *ours);
  });
}

void ChromiumBackend::menu_changed(const platform::MenuNode& node, platform::MenuChange change) {
  inner_->menu_changed(node, change);
}
std::vector<platform::Monitor> ChromiumBackend::monitors() {
  return inner_->monitors();
}
std::optional<platform::Monitor> ChromiumBackend::primary_monitor() {
  return inner_->primary_monitor();
}
std::optional<platform::ScreenPoint> ChromiumBackend::cursor_position() {
  return inner_->cursor_position();
}
void ChromiumBackend::evaluate(platform::WebView& webview, const std::string& expression,
                               Evaluated done) {
  // The cast is not checked at run time: webview must be one that create_webview of this class
  // returned.
  static_cast<WebView&>(webview).evaluate(expression, std::move(done));
}

const platform::DirectorySource& ChromiumBackend::directories() const {
  return inner_->directories();
}

}  // namespace ovu::chromium_test
