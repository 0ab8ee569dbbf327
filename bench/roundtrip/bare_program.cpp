// The floor the shell is measured against: a plain GTK window with a WebKitGTK web view that
// shows the same page and offers the same two transports with nothing behind them. The custom
// scheme answers every request at once with the response headers the shell sends for a
// successful JSON result; the script message handler answers at once by evaluating the same
// callback script the shell evaluates. The page gets a minimal invoke that sends the same
// request headers and bodies as the shell's transport and, like it, falls back to messages for
// the rest of the document once the scheme has failed.
//
// For the event benchmark it also delivers events the way the shell does, by evaluating the
// same dispatch script, to a dispatch function that calls every callback the page made: from
// the native side when told (ControlPipe's emit), and for a page's "plugin:event|emit" before
// its answer. It keeps no listener table: that is the shell's work being measured.
//
// Usage: bridge_roundtrip_bare <page address> [--read-request]   (driven through ControlPipe)

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/roundtrip/control.hpp"

namespace {

// Every call of the benchmark's page normalizes one path to this.
constexpr char kResult[] = "\"/a/c\"";

constexpr char kRuntime[] = R"js((function () {
  const handler = window.webkit.messageHandlers.ipc;
  const callbacks = new Map();
  let next = 1;
  let schemeFailed = false;
  const key = 'bare-benchmark-key-0';
  const runCallback = (id, value) => {
    const callback = callbacks.get(id);
    if (callback) callback(value);
  };
  const viaMessage = (cmd, callback, error, payload) => {
    handler.postMessage(JSON.stringify({
      cmd, callback, error, options: { customProtocolIpcBlocked: true }, payload,
      __ORVEK_INVOKE_KEY__: key,
    }));
  };
  const invoke = (cmd, payload = {}) => new Promise((resolve, reject) => {
    const callback = next++;
    const error = next++;
    const settle = (how) => (value) => {
      callbacks.delete(callback);
      callbacks.delete(error);
      how(value);
    };
    callbacks.set(callback, settle(resolve));
    callbacks.set(error, settle(reject));
    if (schemeFailed) {
      viaMessage(cmd, callback, error, payload);
      return;
    }
    fetch('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json', 'Orvek-Callback': '' + callback,
        'Orvek-Error': '' + error, 'Orvek-Invoke-Key': key,
      },
      body: JSON.stringify(payload),
    }).then((response) => {
      const ok = response.headers.get('Orvek-Response') === 'ok';
      return response.json().then((value) => runCallback(ok ? callback : error, value));
    }, () => {
      schemeFailed = true;
      viaMessage(cmd, callback, error, payload);
    });
  });
  const listeners = new Set();
  const transformCallback = (fn) => {
    listeners.add(fn);
    return listeners.size;
  };
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: (event, ids) => {
      for (const fn of listeners) fn(event);
    },
  });
  window.__ORVEK_INTERNALS__ = { invoke, runCallback, transformCallback };
})();)js";

GtkWidget* web_view = nullptr;

// The script the shell evaluates for one event with one listener.
std::string dispatch_script(std::string_view event, std::string_view payload) {
  return "(function () { const fn = window['__internal_unstable_listeners_function_id__']; fn && "
         "fn({event: '" +
         std::string(event) + "', payload: " + std::string(payload) + "}, [0]) })()";
}

void evaluate(const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(web_view), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// With --read-request the handler also reads what an endpoint that checks a key in a header
// must: the request's headers (WebKit converts all of them on the first request for them) and
// its body. That is the engine's own floor for such an endpoint.
bool read_request = false;

std::string read_body(WebKitURISchemeRequest* request) {
  std::string text;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body != nullptr) {
    char buffer[4096];
    gsize read = 0;
    if (g_input_stream_read_all(body, buffer, sizeof buffer, &read, nullptr, nullptr)) {
      text.assign(buffer, read);
    }
    g_object_unref(body);
  }
  return text;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* answer = kResult;
  if (std::strstr(webkit_uri_scheme_request_get_uri(request), "event%7Cemit") != nullptr) {
    // The page's own emit: deliver its arguments as the payload, then answer null.
    std::string payload = read_body(request);
    evaluate(dispatch_script("rt", payload.empty() ? "null" : payload));
    answer = "null";
  } else if (read_request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr ||
        soup_message_headers_get_one(headers, "Orvek-Invoke-Key") == nullptr ||
        read_body(request).empty()) {
      answer = "null";
    }
  }
  GBytes* bytes = g_bytes_new_static(answer, std::strlen(answer));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, soup_status_get_phrase(200));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Orvek-Response", "ok");
  soup_message_headers_append(headers, "Content-Type", "application/json");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Orvek-Response");
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // The least a receiver must do: find the callback to answer.
  const char* member = std::strstr(text, "\"callback\":");
  if (member != nullptr) {
    const unsigned long id = std::strtoul(member + std::strlen("\"callback\":"), nullptr, 10);
    const std::string script =
        "window.__ORVEK_INTERNALS__.runCallback(" + std::to_string(id) + ", " + kResult + ")";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  read_request = argc == 3 && std::string_view(argv[2]) == "--read-request";
  if (argc != 2 && !read_request) {
    std::fprintf(stderr, "usage: %s <page address> [--read-request]\n", argv[0]);
    return 2;
  }
  gtk_init(nullptr, nullptr);

  // A profile on disk below $XDG_DATA_HOME, as the shell keeps its own.
  char* base = g_build_filename(g_get_user_data_dir(), "bare", "WebKitGTK", nullptr);
  char* cache = g_build_filename(base, "Cache", nullptr);
  char* cookies = g_build_filename(base, "cookies.sqlite", nullptr);
  g_mkdir_with_parents(base, 0700);
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base, "base-cache-directory", cache, nullptr);
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies,
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "ipc", &on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  WebKitUserScript* runtime =
      webkit_user_script_new(kRuntime, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, runtime);
  webkit_user_script_unref(runtime);

  // Placed, sized and coloured as the shell's main window, so that the start-up benchmark sees
  // both programs' first paint in the same place against the same background.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: rgb(4, 5, 6); }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  const GdkRGBA background{4 / 255.0, 5 / 255.0, 6 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  web_view = view;
  g_signal_connect(content, "script-message-received::ipc", G_CALLBACK(&on_message), view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);

  ovu::bench::ControlPipe control(
      [view](const std::string& script) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      },
      [] { gtk_main_quit(); }, [] { evaluate(dispatch_script("bench", "{\"n\":1}")); });
  gtk_main();

  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(manager);
  g_free(cookies);
  g_free(cache);
  g_free(base);
  return 0;
}
