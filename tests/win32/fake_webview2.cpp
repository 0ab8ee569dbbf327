/*
 * Plays the WebView2 runtime inside the test process: it hands COM objects to the code under test,
 * records the calls they receive, and lets a test raise the runtime's events. A request enters
 * through the factory set by install_fake_runtime, is recorded by create_environment, and its
 * completion waits in a window's message queue until messages are pumped; controller creation
 * takes the same path. Events go the other way: a test calls a FakeWebView method, which runs the
 * registered handlers before it returns. The COM objects keep plain references to their
 * FakeWebView or FakeRuntime, so those must outlive them. Nothing takes a lock, and completions
 * run on the thread that created the runtime.
 */
#include "tests/win32/fake_webview2.hpp"

#include <shlwapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string_view>

#include "platform/win32/com.hpp"

namespace ovu::win32_test {
namespace {

// The lParam of this message is a heap-allocated std::function that the message owns. Whoever
// takes the message off the queue must delete it: window_procedure after running it, or the
// runtime's destructor without running it.
constexpr UINT kTaskMessage = WM_APP + 1;
constexpr wchar_t kWindowClass[] = L"OvuFakeWebView2Runtime";

// Gives the caller a copy to free with CoTaskMemFree, as COM getters must. The view need not end
// in a null character, so room for one is added and it is written by hand: L"GET" takes (3 + 1) *
// 2 = 8 bytes.
HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::wmemcpy(*out, text.data(), text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

template <class T>
HRESULT put_out(T value, T* out) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// Hands out a counted reference that the caller must release. A null object is a valid answer,
// giving a null pointer and S_OK: get_Response relies on this before any response is set, and
// get_Content for a request without a body.
template <class T>
HRESULT copy_ref(T* object, T** out) {
  if (out == nullptr) return E_POINTER;
  if (object != nullptr) object->AddRef();
  *out = object;
  return S_OK;
}

HRESULT put_bool(bool value, BOOL* out) {
  return put_out<BOOL>(value ? TRUE : FALSE, out);
}

// Constructing a std::wstring from a null pointer is undefined, so null becomes the empty string
// here. Recorded texts therefore do not show whether the caller passed null or an empty string.
std::wstring text_of(LPCWSTR text) {
  return text != nullptr ? text : L"";
}

// Reads one string property the way the runtime does: through its getter, freeing the copy.
template <class Getter>
std::wstring read_option(ICoreWebView2EnvironmentOptions* options, Getter getter) {
  LPWSTR value = nullptr;
  // A missing options object, a failing getter and a null string all read as empty, so the
  // recorded environment call cannot tell these cases apart.
  if (options == nullptr || FAILED((options->*getter)(&value)) || value == nullptr) return L"";
  std::wstring text = value;
  ::CoTaskMemFree(value);
  return text;
}

// From the stream's current position to its end; nothing for no stream.
std::string read_stream(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  char buffer[4096];
  for (;;) {
    ULONG read = 0;
    const HRESULT result = stream->Read(buffer, sizeof buffer, &read);
    // The bytes are kept before the result is looked at: a stream may return S_FALSE together with
    // a last, shorter piece, and testing first would lose it. Because read starts at 0, a failed
    // call that leaves it alone appends nothing.
    bytes.append(buffer, read);
    if (FAILED(result) || result == S_FALSE || read == 0) break;
  }
  return bytes;
}

// SHCreateMemStream copies the bytes, so the string may change or go away afterwards. The new
// stream stands at its start and its first reference passes to the ComPtr.
ComPtr<IStream> stream_over(const std::string& bytes) {
  return ComPtr<IStream>::adopt(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()),
                                                    static_cast<UINT>(bytes.size())));
}

// Header names compare without regard to case, so "Content-Type" equals "content-type". The sizes
// are compared first because std::equal reads as many characters from b as a has.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towlower(x) == std::towlower(y); });
}

// The result points into the caller's text and is only valid as long as that is; parse_headers
// copies it into strings at once.
std::wstring_view trim(std::wstring_view text) {
  while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
  return text;
}

// "Name: value" lines separated by CRLF (a bare LF too); lines without a colon are skipped.
HeaderList parse_headers(std::wstring_view text) {
  HeaderList headers;
  while (!text.empty()) {
    const size_t end = text.find(L'\n');
    std::wstring_view line = text.substr(0, end);
    // The last line has no line feed after it. Without the npos case, end + 1 would wrap round to
    // 0 and the loop would read the same text again without end.
    text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    // Only the first colon splits the line, so a value may contain more: "Host: a:80" gives the
    // name "Host" and the value "a:80".
    const size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return headers;
}

// The first match wins. The pointer leads into the list, so it must be used before the list
// changes or is destroyed; a caller that parses a temporary list may only compare it with null in
// the same expression.
const std::wstring* find_header(const HeaderList& headers, std::wstring_view name) {
  for (const auto& [header, value] : headers) {
    if (same_name(header, name)) return &value;
  }
  return nullptr;
}

// Keeps repeated headers, in their order, where find_header stops at the first one.
HeaderList headers_named(const HeaderList& headers, std::wstring_view name) {
  HeaderList matching;
  for (const auto& header : headers) {
    if (same_name(header.first, name)) matching.push_back(header);
  }
  return matching;
}

std::wstring json_quoted(std::wstring_view text) {
  std::wstring json = L"\"";
  for (const wchar_t c : text) {
    switch (c) {
      case L'"':
        json += L"\\\"";
        break;
      case L'\\':
        json += L"\\\\";
        break;
      case L'\b':
        json += L"\\b";
        break;
      case L'\f':
        json += L"\\f";
        break;
      case L'\n':
        json += L"\\n";
        break;
      case L'\r':
        json += L"\\r";
        break;
      case L'\t':
        json += L"\\t";
        break;
      default:
        if (c < 0x20) {
          wchar_t escape[8];
          std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(c));
          json += escape;
        } else {
          json += c;
        }
    }
  }
  return json + L"\"";
}

// The filter's wildcards: * any run of characters, ? exactly one.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // Matches from left to right with one point to fall back to: star is the place of the latest *
  // in the pattern and resume the place in the text up to which that * has swallowed characters.
  // For "a*c" against "abcc", the * first takes nothing, then "b"; the first c matches but leaves
  // text over, so it takes "bc" and the last c ends both.
  size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (star != std::wstring_view::npos) {
      // After a mismatch the latest * swallows one more character and the rest of the pattern is
      // tried again from there. Earlier stars need no second try, since the latest can absorb
      // whatever they would have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // The text is used up here and trailing stars have been skipped as empty runs, so anything left
  // in the pattern means no match.
  return p == pattern.size();
}

HRESULT invalid_state() {
  return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
}

// Takes the parameter types without names, so any signature fits, including an empty one, and no
// unused parameters arise.
#define FAKE_NOT_IMPLEMENTED(method, ...)                  \
  HRESULT STDMETHODCALLTYPE method(__VA_ARGS__) override { \
    return E_NOTIMPL;                                      \
  }
// For a getter: its out-parameter is cleared.
#define FAKE_NOT_IMPLEMENTED_GET(method, Type)           \
  HRESULT STDMETHODCALLTYPE method(Type* out) override { \
    if (out != nullptr) *out = {};                       \
    return E_NOTIMPL;                                    \
  }

// COM objects are destroyed by their own Release, never through an interface pointer, so the
// interfaces have no virtual destructor; this base gives its derived classes one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

int objects_alive = 0;

// The shell's own COM object base, counting the stand-ins alive so a test can catch a leak; each
// stand-in says which interfaces (its own and its bases, a single chain) it answers to.
template <class Interface>
class ComObject : public platform::win32::ComObject<Interface> {
 protected:
  // The counter is a plain int, so these objects must be created and released on one thread for
  // the count to stay right.
  ComObject() : platform::win32::ComObject<Interface>(IID_IUnknown) { ++objects_alive; }
  ~ComObject() override { --objects_alive; }
  // Left pure so that each derived class has to name the interfaces it answers to. FakeSettings
  // and FakeController make their answer depend on the runtime's options.
  bool answers(REFIID iid) const override = 0;
};

// Makes a new object holding its first reference.
template <class T, class... Args>
ComPtr<T> make(Args&&... args) {
  // adopt takes over the reference the new object starts with; adding another would keep the
  // object alive for good. Methods that fill an out pointer call release() on this result, which
  // passes that one reference to the caller.
  return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

class FakeDeferral final : public ComObject<ICoreWebView2Deferral> {
 public:
  explicit FakeDeferral(std::function<void()> on_complete) : on_complete_(std::move(on_complete)) {}
  HRESULT STDMETHODCALLTYPE Complete() override {
    // The callback is kept after it has run, so a second Complete runs it again and settle can
    // count the repeat. An empty callback is allowed; the new-window deferral has one.
    if (on_complete_) on_complete_();
    return S_OK;
  }

 private:
  bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2Deferral); }
  std::function<void()> on_complete_;
};

// Walks over its own copy of the headers, so headers set, removed or appended during the walk do
// not disturb it and do not show up in it.
class FakeHeaderIterator final : public ComObject<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit FakeHeaderIterator(HeaderList headers) : headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (name == nullptr || value == nullptr) return E_POINTER;
    *name = nullptr;
    *value = nullptr;
    // Past the end, or for an empty list, the call fails with both out pointers already null.
    if (index_ >= headers_.size()) return HRESULT_FROM_WIN32(ERROR_INVALID_INDEX);
    const HRESULT result = copy_out(headers_[index_].first, name);
    if (FAILED(result)) return result;
    return copy_out(headers_[index_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has_current) override {
    return put_bool(index_ < headers_.size(), has_current);
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) override {
    // The index stops at the list's size. With two headers, the first MoveNext answers TRUE, the
    // second FALSE, and further calls stay at FALSE.
    if (index_ < headers_.size()) ++index_;
    return put_bool(index_ < headers_.size(), has_next);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2HttpHeadersCollectionIterator);
  }
  HeaderList headers_;
  size_t index_ = 0;
};

// An empty list still gives an iterator and S_OK; the iterator then simply has no current header.
// Asking for the headers of an unknown name is thus no error, unlike get_header.
HRESULT iterate(HeaderList headers, ICoreWebView2HttpHeadersCollectionIterator** out) {
  if (out == nullptr) return E_POINTER;
  *out = make<FakeHeaderIterator>(std::move(headers)).release();
  return S_OK;
}

HRESULT get_header(const HeaderList& headers, LPCWSTR name, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  const std::wstring* found = find_header(headers, text_of(name));
  // An unknown name is a failure with a null value, which keeps it apart from a header that is
  // present with an empty value.
  if (found == nullptr) return E_INVALIDARG;
  return copy_out(*found, value);
}

// A live view of its response's header text, which it parses afresh on each call. Headers appended
// through one such object are therefore seen through another one of the same response.
class FakeResponseHeaders final : public ComObject<ICoreWebView2HttpResponseHeaders> {
 public:
  explicit FakeResponseHeaders(std::wstring& text, IUnknown* owner)
      : text_(text), owner_(ComPtr<IUnknown>::ref(owner)) {}

  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    // The separator goes before each line but the first, so the text neither begins nor ends with
    // an empty line: two calls give "A: 1", CRLF, "B: 2".
    if (!text_.empty()) text_ += L"\r\n";
    text_ += text_of(name) + L": " + text_of(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    return put_bool(find_header(parse_headers(text_), text_of(name)) != nullptr, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    return get_header(parse_headers(text_), name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(headers_named(parse_headers(text_), text_of(name)), out);
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(parse_headers(text_), out);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2HttpResponseHeaders);
  }
  std::wstring& text_;
  ComPtr<IUnknown> owner_;  // keeps text_ alive
};

// Keeps a response as plain values that FakeRequestArgs::put_Response copies into the request's
// record. has_content is separate from body because a response with an empty stream differs from
// one with no stream at all.
class FakeResponse final : public ComObject<ICoreWebView2WebResourceResponse> {
 public:
  FakeResponse(IStream* content, int status_code, LPCWSTR reason_phrase, LPCWSTR header_text)
      : has_content(content != nullptr),
        body(read_stream(content)),
        status(status_code),
        reason(text_of(reason_phrase)),
        headers(text_of(header_text)) {}

  bool has_content;
  std::string body;
  int status;
  std::wstring reason;
  std::wstring headers;

  // Each call makes a new stream from the stored bytes, so one reader's position does not affect
  // the next.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = has_content ? stream_over(body).release() : nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    has_content = content != nullptr;
    // The stream is read to its end now, so what the caller later does with it no longer matters
    // to this response.
    body = read_stream(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** out) override {
    if (out == nullptr) return E_POINTER;
    *out = make<FakeResponseHeaders>(headers, this).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override { return put_out(status, out); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int value) override {
    status = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* out) override { return copy_out(reason, out); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR value) override {
    reason = text_of(value);
    return S_OK;
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2WebResourceResponse);
  }
};

// Reads and changes the headers in the shared FakeRequest itself, so a test holding the record
// sees what a handler did to them.
class FakeRequestHeaders final : public ComObject<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit FakeRequestHeaders(std::shared_ptr<FakeRequest> request)
      : request_(std::move(request)) {}

  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override {
    return get_header(request_->request_headers, name, value);
  }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name,
                                       ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(headers_named(request_->request_headers, text_of(name)), out);
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* value) override {
    return put_bool(find_header(request_->request_headers, text_of(name)) != nullptr, value);
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    // Every entry of that name goes first, whatever its case, so that a header present twice ends
    // up once, at the end of the list.
    RemoveHeader(name);
    request_->request_headers.emplace_back(text_of(name), text_of(value));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    std::erase_if(request_->request_headers,
                  [&](const auto& header) { return same_name(header.first, text_of(name)); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** out) override {
    return iterate(request_->request_headers, out);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2HttpRequestHeaders);
  }
  std::shared_ptr<FakeRequest> request_;
};

class FakeResourceRequest final : public ComObject<ICoreWebView2WebResourceRequest> {
 public:
  // A GET with an empty body gets a null content stream, while a POST with an empty body gets a
  // stream that holds nothing.
  explicit FakeResourceRequest(std::shared_ptr<FakeRequest> request)
      : request_(std::move(request)) {
    // The runtime gives no content to a GET without a body.
    if (!(request_->request_body.empty() && request_->method == L"GET"))
      content_ = stream_over(request_->request_body);
  }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(request_->uri, out); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR value) override {
    request_->uri = text_of(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
    return copy_out(request_->method, out);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR value) override {
    request_->method = text_of(value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** out) override {
    // The same stream goes to each caller, so its position is shared: a second reader starts where
    // the first one stopped.
    return copy_ref(content_.get(), out);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    // Only the stream is replaced. The record's request_body keeps the bytes the test sent.
    content_ = ComPtr<IStream>::ref(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** out) override {
    if (out == nullptr) return E_POINTER;
    *out = make<FakeRequestHeaders>(request_).release();
    return S_OK;
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequest);
  }
  std::shared_ptr<FakeRequest> request_;
  ComPtr<IStream> content_;
};

// Runs for each Complete on a deferral. The count lets a test notice a request completed twice,
// and settled marks the answer as final. A request without a deferral is settled by
// FakeWebView::request instead, which leaves completed alone.
void settle(FakeRequest& request) {
  ++request.complete_calls;
  request.completed = true;
  request.settled = true;
}

// Connects the handler's side of a request with the record the test reads. The record is shared,
// so an answer given after FakeWebView::request has returned still reaches the test.
class FakeRequestArgs final : public ComObject<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // request_ must stay declared before request_object_: members are initialized in that order, and
  // the second is built from the first, the parameter having been moved from by then.
  explicit FakeRequestArgs(std::shared_ptr<FakeRequest> request)
      : request_(std::move(request)), request_object_(make<FakeResourceRequest>(request_)) {}

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
    return copy_ref<ICoreWebView2WebResourceRequest>(request_object_.get(), out);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
    return copy_ref<ICoreWebView2WebResourceResponse>(response_.get(), out);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only the environment's own responses are accepted, as with the runtime.
    auto* fake = dynamic_cast<FakeResponse*>(response);
    // This also refuses a null response, for which the cast gives null.
    if (fake == nullptr) return E_INVALIDARG;
    response_ = ComPtr<ICoreWebView2WebResourceResponse>::ref(response);
    FakeRequest& request = *request_;
    // Once settled, the recorded answer stays as it was. A later response is only flagged, and the
    // call still succeeds, so the test has to look at late_response to notice it.
    if (request.settled) {
      request.late_response = true;
      return S_OK;
    }
    // The values are copied at this moment: changing the response object after this call does not
    // alter the record.
    request.response_set = true;
    request.status = fake->status;
    request.reason = fake->reason;
    request.headers = fake->headers;
    request.body = fake->body;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (out == nullptr) return E_POINTER;
    // Tells FakeWebView::request not to settle the request when the handlers return. The deferral
    // holds the record itself, so Complete works even after these arguments have been released.
    request_->deferred = true;
    *out = make<FakeDeferral>([request = request_] { settle(*request); }).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
    return put_out(request_->context, out);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2WebResourceRequestedEventArgs);
  }
  std::shared_ptr<FakeRequest> request_;
  ComPtr<FakeResourceRequest> request_object_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
};

// A null text means that the page posted something other than a string. The text is copied, so the
// pointer only has to be valid during construction.
class FakeMessageArgs final : public ComObject<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  FakeMessageArgs(std::wstring source, std::wstring json, const std::wstring* text)
      : source_(std::move(source)),
        json_(std::move(json)),
        is_string_(text != nullptr),
        text_(text != nullptr ? *text : L"") {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return copy_out(source_, out); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
    return copy_out(json_, out);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Failing with a null pointer is how the caller learns that the message is not a string; an
    // empty string message succeeds instead.
    if (!is_string_) return E_INVALIDARG;
    return copy_out(text_, out);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2WebMessageReceivedEventArgs);
  }
  std::wstring source_;
  std::wstring json_;
  bool is_string_;
  std::wstring text_;
};

class FakeNavigationStartingArgs final
    : public ComObject<ICoreWebView2NavigationStartingEventArgs> {
 public:
  FakeNavigationStartingArgs(std::wstring uri, bool user_initiated, UINT64 navigation_id)
      : uri_(std::move(uri)), user_initiated_(user_initiated), navigation_id_(navigation_id) {}
  // start_navigation reads this once the handlers have returned, so a handler must set it through
  // put_Cancel before it returns.
  bool cancel = false;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
    return put_bool(user_initiated_, out);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override { return put_bool(false, out); }
  FAKE_NOT_IMPLEMENTED_GET(get_RequestHeaders, ICoreWebView2HttpRequestHeaders*)
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override { return put_bool(cancel, out); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
    cancel = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    return put_out(navigation_id_, out);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2NavigationStartingEventArgs);
  }
  std::wstring uri_;
  bool user_initiated_;
  UINT64 navigation_id_;
};

class FakeContentLoadingArgs final : public ComObject<ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit FakeContentLoadingArgs(UINT64 navigation_id) : navigation_id_(navigation_id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override { return put_bool(false, out); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    return put_out(navigation_id_, out);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2ContentLoadingEventArgs);
  }
  UINT64 navigation_id_;
};

class FakeSourceChangedArgs final : public ComObject<ICoreWebView2SourceChangedEventArgs> {
 public:
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* out) override { return put_bool(true, out); }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2SourceChangedEventArgs);
  }
};

// Reports success for every navigation, so a failed load cannot be played with it.
class FakeNavigationCompletedArgs final
    : public ComObject<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  explicit FakeNavigationCompletedArgs(UINT64 navigation_id) : navigation_id_(navigation_id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override { return put_bool(true, out); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
    return put_out(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, out);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
    return put_out(navigation_id_, out);
  }

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2NavigationCompletedEventArgs);
  }
  UINT64 navigation_id_;
};

class FakeNewWindowArgs final : public ComObject<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit FakeNewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  bool handled = false;

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  FAKE_NOT_IMPLEMENTED(put_NewWindow, ICoreWebView2*)
  FAKE_NOT_IMPLEMENTED_GET(get_NewWindow, ICoreWebView2*)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
    handled = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override { return put_bool(handled, out); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override { return put_bool(true, out); }
  // new_window reads handled as soon as the handlers return, so this deferral postpones nothing
  // and its Complete has no effect.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override {
    if (out == nullptr) return E_POINTER;
    *out = make<FakeDeferral>(nullptr).release();
    return S_OK;
  }
  FAKE_NOT_IMPLEMENTED_GET(get_WindowFeatures, ICoreWebView2WindowFeatures*)

 private:
  bool answers(REFIID iid) const override {
    return IsEqualIID(iid, IID_ICoreWebView2NewWindowRequestedEventArgs);
  }
  std::wstring uri_;
};

// Works directly on the web view's settings record: a test sees each change at once, and a value
// the test writes there is what the getters return.
class FakeSettings final : public ComObject<ICoreWebView2Settings3> {
 public:
  explicit FakeSettings(FakeWebView& webview) : webview_(webview), s_(webview.settings) {}

// Makes the getter and setter of one boolean setting. The setter takes any nonzero BOOL as true,
// and the getter answers with exactly TRUE or FALSE.
#define FAKE_SETTING(Name, field)                             \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* out) override {  \
    return put_bool(s_.field, out);                           \
  }                                                           \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { \
    s_.field = value != FALSE;                                \
    return S_OK;                                              \
  }
  FAKE_SETTING(IsScriptEnabled, is_script_enabled)
  FAKE_SETTING(IsWebMessageEnabled, is_web_message_enabled)
  FAKE_SETTING(AreDefaultScriptDialogsEnabled, are_default_script_dialogs_enabled)
  FAKE_SETTING(IsStatusBarEnabled, is_status_bar_enabled)
  FAKE_SETTING(AreDevToolsEnabled, are_dev_tools_enabled)
  FAKE_SETTING(AreDefaultContextMenusEnabled, are_default_context_menus_enabled)
  FAKE_SETTING(AreHostObjectsAllowed, are_host_objects_allowed)
  FAKE_SETTING(IsZoomControlEnabled, is_zoom_control_enabled)
  FAKE_SETTING(IsBuiltInErrorPageEnabled, is_built_in_error_page_enabled)
  FAKE_SETTING(AreBrowserAcceleratorKeysEnabled, are_browser_accelerator_keys_enabled)
#undef FAKE_SETTING

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* out) override {
    return copy_out(s_.user_agent, out);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) override {
    s_.user_agent = text_of(value);
    return S_OK;
  }

 private:
  bool answers(REFIID iid) const override {
    if (IsEqualIID(iid, IID_ICoreWebView2Settings)) return true;
    // With settings3 off, a query for the newer interfaces fails as on a runtime that lacks them,
    // although the object implements the methods. The option is read at each query, so it can
    // change after the object was made.
    return webview_.runtime.options.settings3 && (IsEqualIID(iid, IID_ICoreWebView2Settings2) ||
                                                  IsEqualIID(iid, IID_ICoreWebView2Settings3));
  }
  FakeWebView& webview_;
  FakeWebView::Settings& s_;
};

// Every method of a closed web view fails, as the runtime's do; removing a handler is harmless.
#define FAKE_OPEN_ONLY() \
  if (webview_.closed) return invalid_state()

// L## #Name turns the name into a wide string, so NavigationStarting is stored under
// L"NavigationStarting". Code that raises the event must use the same spelling, since a name is
// matched as text and the compiler does not check it.
#define FAKE_EVENT(Name, Handler)                                                                  \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    FAKE_OPEN_ONLY();                                                                              \
    webview_.handlers_added.push_back(L## #Name);                                                  \
    return webview_.events.add(L## #Name, handler, token);                                         \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    webview_.events.remove(L## #Name, token);                                                      \
    return S_OK;                                                                                   \
  }

// Notes what the shell asks of its web view and runs nothing: no page loads and no script
// executes. The calls list holds several kinds of calls in one sequence, so a test can check, for
// example, that a script was added before the first navigation.
class FakeCoreWebView final : public ComObject<ICoreWebView2> {
 public:
  explicit FakeCoreWebView(FakeWebView& webview)
      : webview_(webview), settings_(make<FakeSettings>(webview)) {}

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
    // Cleared before the closed test, so that the caller finds null rather than an old value when
    // the call fails.
    if (out != nullptr) *out = nullptr;
    FAKE_OPEN_ONLY();
    return copy_ref<ICoreWebView2Settings>(settings_.get(), out);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
    if (out != nullptr) *out = nullptr;
    FAKE_OPEN_ONLY();
    return copy_out(webview_.source, out);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    FAKE_OPEN_ONLY();
    // No event follows from this. The test plays the navigation itself with start_navigation and
    // commit.
    webview_.navigations.push_back(text_of(uri));
    webview_.calls.push_back(L"navigate:" + text_of(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    FAKE_OPEN_ONLY();
    webview_.html_navigations.push_back(text_of(html));
    return S_OK;
  }
  FAKE_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  FAKE_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler)
  FAKE_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler)
  FAKE_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler)
  FAKE_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  FAKE_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler)
  FAKE_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler)
  FAKE_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler)
  FAKE_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler)
  FAKE_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    FAKE_OPEN_ONLY();
    webview_.scripts.push_back(text_of(script));
    webview_.calls.push_back(L"script:" + text_of(script));
    if (handler != nullptr) {
      // The number is taken after the script was added, so the first is "script-1". Removing a
      // script only notes its id and leaves the list as long as it was, so numbers are not handed
      // out again.
      const std::wstring id = L"script-" + std::to_wstring(webview_.scripts.size());
      // The completion must not run inside this call, because callers of an asynchronous method
      // expect it to return first. The ComPtr holds the handler until the queued task has run.
      webview_.runtime.later(
          [handler = ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::ref(
               handler),
           id] { handler->Invoke(S_OK, id.c_str()); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    FAKE_OPEN_ONLY();
    webview_.removed_scripts.push_back(text_of(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    FAKE_OPEN_ONLY();
    webview_.executed.push_back(text_of(script));
    webview_.calls.push_back(L"execute:" + text_of(script));
    if (handler != nullptr) {
      // Every script gets the JSON text null as its result, whatever it contains.
      webview_.runtime.later([handler = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::ref(
                                  handler)] { handler->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  FAKE_NOT_IMPLEMENTED(CapturePreview, COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                       ICoreWebView2CapturePreviewCompletedHandler*)
  FAKE_NOT_IMPLEMENTED(Reload)
  FAKE_NOT_IMPLEMENTED(PostWebMessageAsJson, LPCWSTR)
  FAKE_NOT_IMPLEMENTED(PostWebMessageAsString, LPCWSTR)
  FAKE_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler)
  FAKE_NOT_IMPLEMENTED(CallDevToolsProtocolMethod, LPCWSTR, LPCWSTR,
                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*)
  FAKE_NOT_IMPLEMENTED_GET(get_BrowserProcessId, UINT32)
  FAKE_NOT_IMPLEMENTED_GET(get_CanGoBack, BOOL)
  FAKE_NOT_IMPLEMENTED_GET(get_CanGoForward, BOOL)
  FAKE_NOT_IMPLEMENTED(GoBack)
  FAKE_NOT_IMPLEMENTED(GoForward)
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  FAKE_NOT_IMPLEMENTED(Stop)
  FAKE_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler)
  FAKE_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler)
  FAKE_NOT_IMPLEMENTED_GET(get_DocumentTitle, LPWSTR)
  FAKE_NOT_IMPLEMENTED(AddHostObjectToScript, LPCWSTR, VARIANT*)
  FAKE_NOT_IMPLEMENTED(RemoveHostObjectFromScript, LPCWSTR)
  FAKE_NOT_IMPLEMENTED(OpenDevToolsWindow)
  FAKE_EVENT(ContainsFullScreenElementChanged,
             ICoreWebView2ContainsFullScreenElementChangedEventHandler)
  FAKE_NOT_IMPLEMENTED_GET(get_ContainsFullScreenElement, BOOL)
  FAKE_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    FAKE_OPEN_ONLY();
    webview_.filters.push_back({text_of(uri), context});
    webview_.calls.push_back(L"filter:" + text_of(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    FAKE_OPEN_ONLY();
    // Address and context must both be equal to those given when the filter was added. Filters
    // added twice are stored twice, and one call removes one of them.
    const auto found = std::find(webview_.filters.begin(), webview_.filters.end(),
                                 FakeWebView::Filter{text_of(uri), context});
    if (found == webview_.filters.end()) return E_INVALIDARG;
    webview_.filters.erase(found);
    return S_OK;
  }
  FAKE_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler)

 private:
  // The base interface only: the shell must do without the newer ones.
  bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2); }

  FakeWebView& webview_;
  ComPtr<FakeSettings> settings_;
};

// The controller's events are not among those the web view's handlers_added lists.
#define FAKE_CONTROLLER_EVENT(Name, Handler)                                                       \
  HRESULT STDMETHODCALLTYPE add_##Name(Handler* handler, EventRegistrationToken* token) override { \
    FAKE_OPEN_ONLY();                                                                              \
    return webview_.events.add(L## #Name, handler, token);                                         \
  }                                                                                                \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override {                 \
    webview_.events.remove(L## #Name, token);                                                      \
    return S_OK;                                                                                   \
  }

// Holds the placement, focus and visibility calls as values in the FakeWebView. Nothing happens to
// a real window: put_ParentWindow, for instance, just stores the handle.
class FakeController final : public ComObject<ICoreWebView2Controller2> {
 public:
  FakeController(FakeWebView& webview, ICoreWebView2* core)
      : webview_(webview), core_(ComPtr<ICoreWebView2>::ref(core)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* out) override {
    FAKE_OPEN_ONLY();
    return put_bool(webview_.is_visible, out);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override {
    FAKE_OPEN_ONLY();
    webview_.is_visible = value != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* out) override {
    FAKE_OPEN_ONLY();
    return put_out(webview_.bounds, out);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    FAKE_OPEN_ONLY();
    webview_.bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* out) override {
    FAKE_OPEN_ONLY();
    return put_out(webview_.zoom_factor, out);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    FAKE_OPEN_ONLY();
    webview_.zoom_factor = zoom;
    return S_OK;
  }
  FAKE_CONTROLLER_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler)
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) override {
    FAKE_OPEN_ONLY();
    webview_.bounds = bounds;
    webview_.zoom_factor = zoom;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    FAKE_OPEN_ONLY();
    // Focus does not actually move and GotFocus is not raised; a test that wants the event calls
    // got_focus.
    ++webview_.move_focus_count;
    webview_.last_focus_reason = reason;
    webview_.calls.push_back(L"focus");
    return S_OK;
  }
  FAKE_CONTROLLER_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler)
  FAKE_CONTROLLER_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler)
  FAKE_CONTROLLER_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler)
  FAKE_CONTROLLER_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler)
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* out) override {
    FAKE_OPEN_ONLY();
    return put_out(webview_.parent, out);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    FAKE_OPEN_ONLY();
    webview_.parent = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    FAKE_OPEN_ONLY();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing again succeeds without doing anything, so calls receives one "close" however often
    // the shell calls this.
    if (!webview_.closed) webview_.close();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
    if (out != nullptr) *out = nullptr;
    FAKE_OPEN_ONLY();
    return copy_ref(core_.get(), out);
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* out) override {
    FAKE_OPEN_ONLY();
    return put_out(webview_.default_background_color, out);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    FAKE_OPEN_ONLY();
    webview_.default_background_color = color;
    return S_OK;
  }

 private:
  bool answers(REFIID iid) const override {
    if (IsEqualIID(iid, IID_ICoreWebView2Controller)) return true;
    // With controller2 off, the background colour methods cannot be reached through
    // QueryInterface, as on a runtime without that interface.
    return webview_.runtime.options.controller2 && IsEqualIID(iid, IID_ICoreWebView2Controller2);
  }

  FakeWebView& webview_;
  ComPtr<ICoreWebView2> core_;
};

class FakeEnvironment final : public ComObject<ICoreWebView2Environment> {
 public:
  explicit FakeEnvironment(FakeRuntime& runtime) : runtime_(runtime) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_POINTER;
    // The web view is listed in the runtime before its completion runs, and even if that
    // completion will report a failure.
    FakeWebView& webview = runtime_.add_webview(parent);
    // Taken now, so changing the option after this call affects only later requests.
    const HRESULT result = runtime_.options.controller_result;
    // The task keeps a reference to the web view, which stays good while more are added because
    // the runtime owns each one through its own unique_ptr.
    runtime_.later(
        [handler = ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::ref(handler),
         &webview,
         result] { handler->Invoke(result, SUCCEEDED(result) ? webview.controller() : nullptr); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (out == nullptr) return E_POINTER;
    *out = make<FakeResponse>(content, status, reason, headers).release();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* out) override {
    return copy_out(L"120.0.0.0", out);
  }
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler*,
                                 EventRegistrationToken* token) override {
    // No handler is stored, so this event is never raised; the token is 0 because there is nothing
    // to remove.
    if (token != nullptr) token->value = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return S_OK;
  }

 private:
  bool answers(REFIID iid) const override { return IsEqualIID(iid, IID_ICoreWebView2Environment); }
  FakeRuntime& runtime_;
};

#pragma GCC diagnostic pop

// Not owned. It is shared by install_fake_runtime, which sets it, and forward_to_runtime, which
// reads it, so one runtime can be active at a time.
FakeRuntime* installed_runtime = nullptr;

// The loader DLL takes a plain function pointer, which cannot carry an object, so the runtime is
// found through installed_runtime.
HRESULT __cdecl forward_to_runtime(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (installed_runtime == nullptr) return E_UNEXPECTED;
  return installed_runtime->create_environment(browser_folder, data_folder, options, handler);
}

}  // namespace

// Both the token and the event name must match: a token passed to the remove method of another
// event removes nothing.
void EventHandlers::remove(const wchar_t* event, EventRegistrationToken token) {
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.token == token.value && entry.event == event;
  });
}

bool EventHandlers::has(std::wstring_view event) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return entry.event == event; });
}

std::wstring FakeRequest::response_header(std::wstring_view name) const {
  const HeaderList parsed = parse_headers(headers);
  const std::wstring* value = find_header(parsed, name);
  // A header that is missing and one with an empty value both give an empty string. The value is
  // copied out before the parsed list goes away.
  return value != nullptr ? *value : L"";
}

FakeWebView::FakeWebView(FakeRuntime& owner, HWND parent_window)
    : runtime(owner), parent(parent_window) {
  // The core comes first because the controller takes a reference to it. Both refer back to this
  // web view without counting, so no reference cycle keeps them alive.
  core_ = ComPtr<ICoreWebView2>::adopt(new FakeCoreWebView(*this));
  controller_ = ComPtr<ICoreWebView2Controller>::adopt(new FakeController(*this, core_.get()));
}

FakeWebView::~FakeWebView() = default;

void FakeWebView::close() {
  // Set before the handlers are let go: releasing them can run destructors in the shell, and calls
  // those make to the web view must already fail.
  closed = true;
  calls.push_back(L"close");
  // The runtime lets go of the shell's handlers, which may hold the shell's own objects.
  events.clear();
}

// Returns whether a handler cancelled the navigation. If it did not, the id waits for commit: with
// the counter at 5, this takes 5, and the next commit reports 5 too.
bool FakeWebView::start_navigation(std::wstring uri, bool user_initiated) {
  started_navigation_id_ = next_navigation_id_++;
  const auto args =
      make<FakeNavigationStartingArgs>(std::move(uri), user_initiated, started_navigation_id_);
  events.raise<ICoreWebView2NavigationStartingEventHandler>(L"NavigationStarting", core(),
                                                            args.get());
  // 0 stands for no navigation under way. After a cancelled navigation 5, a commit therefore takes
  // the fresh id 6.
  if (args->cancel) started_navigation_id_ = 0;
  return args->cancel;
}

void FakeWebView::commit(std::wstring url) {
  // Set before the events so that a handler asking for get_Source gets the new address.
  source = std::move(url);
  const UINT64 id = started_navigation_id_ != 0 ? started_navigation_id_ : next_navigation_id_++;
  // Forgotten before the events are raised, so one start is matched with one commit, and a commit
  // without a start gets an id of its own.
  started_navigation_id_ = 0;
  // The arguments live until this statement ends, that is, while the handlers run; a handler that
  // wants them longer must take a reference.
  events.raise<ICoreWebView2ContentLoadingEventHandler>(L"ContentLoading", core(),
                                                        make<FakeContentLoadingArgs>(id).get());
  events.raise<ICoreWebView2SourceChangedEventHandler>(L"SourceChanged", core(),
                                                       make<FakeSourceChangedArgs>().get());
  events.raise<ICoreWebView2NavigationCompletedEventHandler>(
      L"NavigationCompleted", core(), make<FakeNavigationCompletedArgs>(id).get());
}

void FakeWebView::raise_message(const std::wstring& source_url, const std::wstring& json,
                                const std::wstring* text) {
  // With web messages switched off in the settings, the message is dropped without a trace, so a
  // test that expects it should check this setting first.
  if (!settings.is_web_message_enabled) return;
  events.raise<ICoreWebView2WebMessageReceivedEventHandler>(
      L"WebMessageReceived", core(), make<FakeMessageArgs>(source_url, json, text).get());
}

void FakeWebView::post_message(std::wstring source_url, std::wstring text) {
  // The same text goes out in two forms: hi is "hi" with its quotes as JSON, and plain hi as the
  // string. The pointer to the parameter is good for the whole call, and the arguments copy it.
  raise_message(source_url, json_quoted(text), &text);
}

void FakeWebView::post_json_message(std::wstring source_url, std::wstring json) {
  // The null pointer marks this as no string, so TryGetWebMessageAsString fails even if the JSON
  // given is a quoted string.
  raise_message(source_url, json, nullptr);
}

bool FakeWebView::new_window(std::wstring uri) {
  const auto args = make<FakeNewWindowArgs>(std::move(uri));
  events.raise<ICoreWebView2NewWindowRequestedEventHandler>(L"NewWindowRequested", core(),
                                                            args.get());
  return args->handled;
}

// Plays one request and returns its record. With a deferral the record is usually still open at
// that point, so the test pumps messages and looks at the same record again.
std::shared_ptr<FakeRequest> FakeWebView::request(std::wstring method, std::wstring uri,
                                                  HeaderList headers, std::string body,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  auto request = std::make_shared<FakeRequest>();
  request->method = std::move(method);
  request->uri = std::move(uri);
  request->request_headers = std::move(headers);
  request->request_body = std::move(body);
  request->context = context;
  request->raised = std::any_of(filters.begin(), filters.end(), [&](const Filter& filter) {
    // Reads the address from the record, since the parameter has been moved from. A filter for all
    // contexts accepts every one; otherwise the context must be equal.
    return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
           wildcard_match(filter.uri, request->uri);
  });
  // Without a matching filter no handler runs, and raised stays false to tell the test so.
  if (!request->raised) return request;
  events.raise<ICoreWebView2WebResourceRequestedEventHandler>(L"WebResourceRequested", core(),
                                                              make<FakeRequestArgs>(request).get());
  // Without a deferral the answer is final once the handlers return, and a response set after that
  // counts as late.
  if (!request->deferred) request->settled = true;
  return request;
}

void FakeWebView::got_focus() {
  // The sender is the controller, not the core web view, because the event belongs to the
  // controller's interface. It has no arguments.
  events.raise<ICoreWebView2FocusChangedEventHandler>(L"GotFocus", controller(), nullptr);
}

void FakeWebView::lost_focus() {
  events.raise<ICoreWebView2FocusChangedEventHandler>(L"LostFocus", controller(), nullptr);
}

bool FakeWebView::has_handler(std::wstring event_name) const {
  return events.has(event_name);
}

FakeRuntime::FakeRuntime() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kWindowClass;
  // Registered again by every runtime after the first; that failure is harmless.
  ::RegisterClassExW(&window_class);
  // A message-only window is never seen and serves just to receive the queued completions. It
  // belongs to the thread that creates the runtime, so that thread must pump messages for them to
  // run.
  window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                              nullptr);
  if (window_ == nullptr) {
    std::fprintf(stderr, "FakeRuntime: cannot create its window (error %lu)\n",
                 static_cast<unsigned long>(::GetLastError()));
    std::abort();
  }
}

FakeRuntime::~FakeRuntime() {
  // Done before anything is torn down, so the loader cannot forward to a runtime that is gone. The
  // test for this keeps a runtime installed afterwards in its place.
  if (installed_runtime == this) install_fake_runtime(nullptr);
  MSG message;
  // Completions still queued are deleted without running, which also releases the handlers they
  // hold. Destroying the window first would drop the messages and leak their tasks.
  while (::PeekMessageW(&message, window_, kTaskMessage, kTaskMessage, PM_REMOVE))
    delete reinterpret_cast<std::function<void()>*>(message.lParam);
  ::DestroyWindow(window_);
}

LRESULT CALLBACK FakeRuntime::window_procedure(HWND window, UINT message, WPARAM wparam,
                                               LPARAM lparam) {
  if (message != kTaskMessage) return ::DefWindowProcW(window, message, wparam, lparam);
  // Takes the task back from the message, so it is freed after it has run. Any message loop on
  // this thread can bring a task here, not only run_pending.
  const std::unique_ptr<std::function<void()>> task(
      reinterpret_cast<std::function<void()>*>(lparam));
  (*task)();
  return 0;
}

void FakeRuntime::later(std::function<void()> task) {
  auto* queued = new std::function<void()>(std::move(task));
  // Once posted, the task belongs to the message. If posting fails it is still ours to delete, and
  // the program stops, because a completion lost in silence would leave a test waiting.
  if (!::PostMessageW(window_, kTaskMessage, 0, reinterpret_cast<LPARAM>(queued))) {
    delete queued;
    std::fprintf(stderr, "FakeRuntime: cannot queue a completion\n");
    std::abort();
  }
}

int FakeRuntime::run_pending() {
  int ran = 0;
  MSG message;
  // Goes on until no task is left, including those queued by the tasks it runs: if the
  // environment's completion asks for a controller, one call runs both and returns 2. Other
  // messages of the thread stay in the queue.
  while (::PeekMessageW(&message, window_, kTaskMessage, kTaskMessage, PM_REMOVE)) {
    ::DispatchMessageW(&message);
    ++ran;
  }
  return ran;
}

FakeWebView& FakeRuntime::add_webview(HWND parent) {
  // Each web view is allocated on its own, so the references and pointers to it survive when the
  // vectors grow. It lives on after close, as long as the runtime does.
  owned_webviews_.push_back(std::make_unique<FakeWebView>(*this, parent));
  webviews.push_back(owned_webviews_.back().get());
  return *owned_webviews_.back();
}

HRESULT FakeRuntime::create_environment(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  EnvironmentCall call;
  call.data_folder = text_of(data_folder);
  call.browser_folder_given = browser_folder != nullptr;
  call.arguments = read_option(environment_options,
                               &ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
  call.language = read_option(environment_options, &ICoreWebView2EnvironmentOptions::get_Language);
  call.target_version = read_option(
      environment_options, &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
  // Recorded before the handler is checked, so even a call refused for a null handler can be seen
  // by the test.
  environment_calls.push_back(std::move(call));
  if (handler == nullptr) return E_POINTER;
  // A failure set in the options reaches the caller through its handler, while the call itself
  // still returns S_OK.
  const HRESULT result = options.environment_result;
  // Capturing this is sound because the destructor removes every task still queued, so none can
  // run after the runtime is gone.
  later([this,
         handler = ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::ref(handler),
         result] {
    if (FAILED(result)) {
      handler->Invoke(result, nullptr);
      return;
    }
    // The environment is released right after the handler returns unless the handler took a
    // reference of its own.
    handler->Invoke(S_OK, make<FakeEnvironment>(*this).get());
  });
  return S_OK;
}

int fake_objects_alive() {
  // Covers all runtimes together, and each FakeWebView accounts for three objects itself: core,
  // settings and controller. A leak check should therefore compare the count from before a runtime
  // was made with the one after its destruction.
  return objects_alive;
}

void install_fake_runtime(FakeRuntime* runtime) {
  static HMODULE loader = [] {
    wchar_t path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.erase(folder.find_last_of(L"\\/") + 1);
    // Never freed: the shell loads the same DLL by full path and must find this registration.
    return ::LoadLibraryW((folder + L"WebView2Loader.dll").c_str());
  }();
  const auto set_factory =
      loader != nullptr
          ? reinterpret_cast<void(__cdecl*)(EnvironmentFactory)>(
                reinterpret_cast<void (*)()>(::GetProcAddress(loader, "OvuSetEnvironmentFactory")))
          : nullptr;
  // Reached both when the DLL could not be loaded and when it lacks the export, as with a
  // different loader of the same name.
  if (set_factory == nullptr) {
    std::fprintf(stderr,
                 "install_fake_runtime: no forwarding WebView2Loader.dll beside the program\n");
    std::abort();
  }
  // The runtime is not owned and its destructor uninstalls it. Passing null clears both the
  // pointer and the factory in the DLL.
  installed_runtime = runtime;
  set_factory(runtime != nullptr ? forward_to_runtime : nullptr);
}

}  // namespace ovu::win32_test
