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
// For the scale benchmarks it answers the benchmark group's commands (bench_group.hpp) with the
// same data in the same shapes, doing no more than any program must: it reads a body whole
// (what is there at once, then the rest by an asynchronous splice, as the shell's backend
// does), makes the data asked for, and opens a window with a web view on the same page for
// "plugin:webview|create_webview_window".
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
  // Bytes travel in a message as an array of numbers, as the shell's encoder sends them.
  const bytesAsArray = (name, value) => (value instanceof Uint8Array ? Array.from(value) : value);
  const viaMessage = (cmd, callback, error, payload) => {
    handler.postMessage(JSON.stringify({
      cmd, callback, error, options: { customProtocolIpcBlocked: true }, payload,
      __ORVEK_INVOKE_KEY__: key,
    }, bytesAsArray));
  };
  const isRaw = (value) =>
    value instanceof ArrayBuffer || ArrayBuffer.isView(value) || Array.isArray(value);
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
    const raw = isRaw(payload);
    fetch('ipc://localhost/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: {
        'Content-Type': raw ? 'application/octet-stream' : 'application/json',
        'Orvek-Callback': '' + callback, 'Orvek-Error': '' + error, 'Orvek-Invoke-Key': key,
      },
      body: raw ? payload : JSON.stringify(payload),
    }).then((response) => {
      const ok = response.headers.get('Orvek-Response') === 'ok';
      const type = response.headers.get('Content-Type');
      const value = type === 'application/json' ? response.json() : response.arrayBuffer();
      return value.then((got) => runCallback(ok ? callback : error, got));
    }, () => {
      schemeFailed = true;
      viaMessage(cmd, callback, error, payload);
    });
  });
  const listeners = new Set();
  const transformCallback = (fn) => {
    listeners.add(fn);
    const id = next++;
    callbacks.set(id, fn);
    return id;
  };
  Object.defineProperty(window, '__internal_unstable_listeners_function_id__', {
    value: (event, ids) => {
      for (const fn of listeners) fn(event);
    },
  });
  window.__ORVEK_INTERNALS__ = { invoke, runCallback, transformCallback };
})();)js";

GtkWidget* web_view = nullptr;
WebKitWebContext* web_context = nullptr;
WebKitUserContentManager* content_manager = nullptr;
const char* page_address = nullptr;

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

// Answers with `body` (taken) as `type`, with the headers the shell sends for a success.
void finish(WebKitURISchemeRequest* request, GBytes* body, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, 200, soup_status_get_phrase(200));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Orvek-Response", "ok");
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "Orvek-Response");
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, std::string text, const char* type) {
  auto* kept = new std::string(std::move(text));
  finish(request,
         g_bytes_new_with_free_func(
             kept->data(), kept->size(),
             [](gpointer data) { delete static_cast<std::string*>(data); }, kept),
         type);
}

// The data "produce" asks for in `request` (its JSON text): the size and kind it names, as JSON
// text, or raw bytes; raw bytes as a JSON array of numbers when `as_numbers`.
std::string made_data(std::string_view request, bool as_numbers, bool* raw = nullptr) {
  const auto at = request.find("\"size\":");
  const std::size_t n =
      at == std::string_view::npos ? 0 : std::strtoull(request.data() + at + 7, nullptr, 10);
  const bool bytes = request.find("\"kind\":\"raw\"") != std::string_view::npos;
  if (raw != nullptr) *raw = bytes;
  std::string out;
  if (bytes && as_numbers) {
    out.reserve(4 * n + 2);
    out += '[';
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "120" : ",120";
    out += ']';
  } else if (bytes) {
    out.assign(n, 'x');
  } else {
    out.reserve(n + 12);
    out += "{\"data\":\"";
    out.append(n, 'x');
    out += "\"}";
  }
  return out;
}

// The page's own emit: the payload member of its arguments, which the page writes last.
std::string_view emitted_payload(std::string_view arguments) {
  const auto at = arguments.find("\"payload\":");
  const auto end = arguments.rfind('}');
  if (at == std::string_view::npos || end == std::string_view::npos || end < at) return "null";
  return arguments.substr(at + 10, end - at - 10);
}

void open_window();

// The size of the data the page sent "take": raw bytes, {"data": <text>}, or bytes as a JSON
// array of numbers (the fallback's form; the page sends single digits).
std::size_t data_size(std::string_view sent) {
  if (sent.starts_with("{\"data\":\"") && sent.size() >= 11) return sent.size() - 11;
  if (sent.starts_with("[")) return sent.size() <= 2 ? 0 : sent.size() / 2;
  return sent.size();
}

// What the shell's channel does with a message too large for a script, for "stream" with the
// arguments {"size":…,"kind":…,"channel":"__CHANNEL__:<c>"}: the page is told to fetch the data,
// and hears it with its index, then the end.
std::string stream_script(std::string_view arguments) {
  const auto at = arguments.find("__CHANNEL__:");
  const std::string channel =
      at == std::string_view::npos
          ? "0"
          : std::to_string(std::strtoul(arguments.data() + at + 12, nullptr, 10));
  const std::string wanted(arguments.substr(0, arguments.find(",\"channel\"")));
  const std::string run = "window.__ORVEK_INTERNALS__.runCallback(" + channel;
  return "window.__ORVEK_INTERNALS__.invoke('plugin:bench|produce', " + wanted +
         "}).then((response) => { " + run + ", { message: response, index: 0 }); " + run +
         ", { end: true, index: 1 }); }).catch(console.error)";
}

// Everything but reading the body: answers one request whose body is `body`.
void answer(WebKitURISchemeRequest* request, GBytes* body) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  const std::string_view text(data != nullptr ? data : "", size);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (std::strstr(uri, "event%7Cemit") != nullptr) {
    evaluate(dispatch_script("rt", emitted_payload(text)));
    finish_text(request, "null", "application/json");
  } else if (std::strstr(uri, "bench%7Ctake") != nullptr) {
    finish_text(request, std::to_string(data_size(text)), "application/json");
  } else if (std::strstr(uri, "bench%7Cproduce") != nullptr) {
    bool raw = false;
    std::string made = made_data(text, false, &raw);
    finish_text(request, std::move(made), raw ? "application/octet-stream" : "application/json");
  } else if (std::strstr(uri, "bench%7Cstream") != nullptr) {
    finish_text(request, "null", "application/json");
    evaluate(stream_script(text));
  } else if (std::strstr(uri, "webview%7Ccreate_webview_window") != nullptr) {
    open_window();
    finish_text(request, "null", "application/json");
  } else if (read_request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const bool sent = headers != nullptr &&
                      soup_message_headers_get_one(headers, "Orvek-Invoke-Key") != nullptr &&
                      size > 0;
    finish_text(request, sent ? kResult : "null", "application/json");
  } else {
    finish(request, g_bytes_new_static(kResult, std::strlen(kResult)), "application/json");
  }
  g_bytes_unref(body);
}

struct BodyRead {
  WebKitURISchemeRequest* request;
  GOutputStream* sink;
};

void on_body_read(GObject* sink, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  g_output_stream_splice_finish(G_OUTPUT_STREAM(sink), result, nullptr);
  answer(read->request, g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(read->sink)));
  g_object_unref(read->sink);
  g_object_unref(read->request);
  delete read;
}

// The body is read only where the command needs it, as an endpoint would: what is there at
// once without waiting, then the rest by an asynchronous splice.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const bool needs_body = read_request || std::strstr(uri, "event%7Cemit") != nullptr ||
                          std::strstr(uri, "bench%7C") != nullptr;
  GInputStream* body = needs_body ? webkit_uri_scheme_request_get_http_body(request) : nullptr;
  if (body == nullptr) return answer(request, g_bytes_new_static("", 0));
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  bool complete = false;
  if (G_IS_POLLABLE_INPUT_STREAM(body) &&
      g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(body))) {
    char chunk[65536];
    for (;;) {
      const gssize got = g_pollable_input_stream_read_nonblocking(
          G_POLLABLE_INPUT_STREAM(body), chunk, sizeof chunk, nullptr, nullptr);
      if (got <= 0) {
        complete = got == 0;
        break;
      }
      g_output_stream_write_all(sink, chunk, static_cast<gsize>(got), nullptr, nullptr, nullptr);
    }
  }
  if (complete) {
    g_output_stream_close(sink, nullptr, nullptr);
    answer(request, g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(sink)));
    g_object_unref(sink);
  } else {
    g_object_ref(request);
    g_output_stream_splice_async(sink, body, G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET,
                                 G_PRIORITY_DEFAULT, nullptr, &on_body_read,
                                 new BodyRead{request, sink});
  }
  g_object_unref(body);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  // The least a receiver must do: find the callback to answer.
  const char* member = std::strstr(text, "\"callback\":");
  if (member != nullptr) {
    const unsigned long id = std::strtoul(member + std::strlen("\"callback\":"), nullptr, 10);
    // The benchmark group's commands: the message starts with its command.
    const std::string_view message(text);
    std::string reply = kResult;
    if (message.starts_with("{\"cmd\":\"plugin:bench|take\"")) {
      const auto payload = message.find("\"payload\":");
      const auto end = message.rfind(",\"__ORVEK_INVOKE_KEY__\"");
      reply = std::to_string(payload == std::string_view::npos || end == std::string_view::npos
                                 ? 0
                                 : data_size(message.substr(payload + 10, end - payload - 10)));
    } else if (message.starts_with("{\"cmd\":\"plugin:bench|produce\"")) {
      reply = made_data(message, true);
    } else if (message.starts_with("{\"cmd\":\"plugin:bench|stream\"")) {
      const auto payload = message.find("\"payload\":");
      if (payload != std::string_view::npos) evaluate(stream_script(message.substr(payload + 10)));
      reply = "null";
    }
    const std::string script =
        "window.__ORVEK_INTERNALS__.runCallback(" + std::to_string(id) + ", " + reply + ")";
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  g_free(text);
}

// Another window with a web view on the same page, in the same web context.
void open_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content_manager, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_address);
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
  web_context = context;
  content_manager = content;
  page_address = argv[1];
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
