/*
 * Serves registered pages over TLS and keeps the bodies that pages post back. The constructor does
 * everything that can fail, in order: folder, certificate, listening socket. The first failure
 * stores its text and returns, so a test must find failure() empty before it uses url(). Requests
 * come in through handle(), which passes them to serve(); serve() appends to reports_, and
 * next_report() hands those out in order while spin_until does the waiting.
 */
#pragma once

// An HTTPS server on 127.0.0.1 for the Chromium tests, with a self-signed certificate for that
// address made when it starts (openssl). Pages POST their findings to /report, as with the
// engine tests' plain server.

#include <glib.h>
#include <libsoup/soup.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/engine/harness.hpp"

namespace ovu::engine_test {

// Cannot be copied: the handler holds this object's address, and the destructor removes the folder
// on disk.
class HttpsPageServer {
 public:
  HttpsPageServer() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char folder[] = "/tmp/ovu-https-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
      failure_ = "mkdtemp failed";
      return;
    }
    folder_ = folder;
    const std::string key = folder_ + "/key.pem";
    const std::string cert = folder_ + "/cert.pem";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        key + "' -out '" + cert + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
      failure_ = "openssl could not make a certificate";
      return;
    }
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error);
    if (certificate == nullptr) {
      failure_ = error != nullptr ? error->message : "no certificate";
      g_clear_error(&error);
      return;
    }
    // The server takes its own reference to the certificate, so ours is dropped at once.
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    g_object_unref(certificate);
    // Port 0 lets the system pick a free port, which is read back from the server's address below.
    if (!soup_server_listen_local(server_, 0,
                                  static_cast<SoupServerListenOptions>(
                                      SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS),
                                  &error)) {
      failure_ = error != nullptr ? error->message : "listen failed";
      g_clear_error(&error);
      return;
    }
    GSList* uris = soup_server_get_uris(server_);
    if (uris != nullptr) port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    soup_server_add_handler(server_, nullptr, &HttpsPageServer::handle, this, nullptr);
  }
  ~HttpsPageServer() {
    if (server_ != nullptr) {
      soup_server_disconnect(server_);
      g_object_unref(server_);
    }
    // The error_code overload reports instead of throwing, which a destructor must not do.
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  HttpsPageServer(const HttpsPageServer&) = delete;
  HttpsPageServer& operator=(const HttpsPageServer&) = delete;

  const std::string& failure() const { return failure_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path) const { return origin() + std::string(path); }
  void page(std::string path, Page page) { pages_[std::move(path)] = std::move(page); }
  // Hands out reports in order of arrival: with two in and one taken, taken_ is 1 and reports_[1]
  // comes next. Gives nullopt on timeout and leaves taken_ as it was.
  std::optional<std::string> next_report(std::chrono::milliseconds timeout = 20s) {
    if (!spin_until([&] { return taken_ < reports_.size(); }, timeout)) return std::nullopt;
    return reports_[taken_++];
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer self) {
    static_cast<HttpsPageServer*>(self)->serve(message, path);
  }

  void serve(SoupServerMessage* message, const std::string& path) {
    SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(response, "Cache-Control", "no-store");
    // Tested before pages_, so a page registered at /report would not be served.
    if (path == "/report") {
      GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(message));
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      // An empty body may come as a null pointer; it still counts as a report.
      reports_.emplace_back(data != nullptr ? data : "", size);
      g_bytes_unref(bytes);
      soup_server_message_set_status(message, 204, nullptr);
      return;
    }
    auto it = pages_.find(path);
    if (it == pages_.end()) {
      soup_server_message_set_status(message, 404, nullptr);
      return;
    }
    // Appended, so a page's own Cache-Control joins the no-store above and does not replace it.
    for (const auto& [name, value] : it->second.headers) {
      soup_message_headers_append(response, name.c_str(), value.c_str());
    }
    soup_server_message_set_status(message, it->second.status, nullptr);
    // The body is copied, so page() may replace the entry while the response is still being sent.
    soup_server_message_set_response(message, it->second.content_type.c_str(), SOUP_MEMORY_COPY,
                                     it->second.body.data(), it->second.body.size());
  }

  SoupServer* server_ = nullptr;
  std::string folder_;
  std::string failure_;
  int port_ = 0;
  std::map<std::string, Page> pages_;
  std::vector<std::string> reports_;
  std::size_t taken_ = 0;
};

}  // namespace ovu::engine_test
