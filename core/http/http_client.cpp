/*
 * Runs HTTP requests on one background thread per client through curl's multi interface. start()
 * checks a request, sets up a curl handle inside a shared State and queues it; the engine loop
 * adds it, on_header and on_body fill the State, and curl's result becomes the Outcome given to
 * the callback. send() is start() plus a wait on a future. Other threads hand work over through
 * queues under the engine's lock, then wake the loop. The engine holds its States strongly while
 * they point back weakly, so no reference cycle forms.
 */
#include "core/http/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/unicode/unicode.hpp"

namespace velmora::http {

namespace {

// The four-iterator std::equal also compares lengths, so "Host" and "Hosts" differ. Only A to Z
// are folded ('A' 65 + 32 = 'a' 97), whatever the locale.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// Methods and header names go into the request head as they are, so check_request() holds them to
// these characters: "Content-Type" passes, "X Name" fails on the blank.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           extra.find(c) != std::string_view::npos;
  });
}

// CR, LF and the other control bytes would let a value end the header line early.
bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, a byte such as 0xC3 is negative and would count as below 0x20; the
    // cast keeps non-ASCII text acceptable.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' ||
                           line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

// Failures of name lookup, connecting or TLS setup, reported as ErrorCode::connect. Running out of
// time while connecting is not among them: curl reports that as CURLE_OPERATION_TIMEDOUT, which
// outcome_of() turns into timeout.
bool is_connect_error(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return true;
    default:
      return false;
  }
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

}  // namespace

std::string Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (ascii_iequal(key, name)) return value;
  return {};
}

Status check_request(const Request& request) {
  if (!is_token(request.method)) return fail("invalid method");
  CURLU* url = curl_url();
  if (url == nullptr) return fail("out of memory");
  std::string problem;
  // No scheme guessing: "localhost:11434/v1" is refused rather than sent as http.
  if (curl_url_set(url, CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) {
    problem = "invalid address";
  } else {
    char* scheme = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr ||
        !(ascii_iequal(scheme, "http") || ascii_iequal(scheme, "https")))
      problem = "address is not http or https";
    curl_free(scheme);
  }
  curl_url_cleanup(url);
  if (!problem.empty()) return fail(std::move(problem));
  for (const auto& [name, value] : request.headers) {
    // Checked before the value, so a name quoted in the error below holds only token characters.
    if (!is_token(name)) return fail("invalid header name");
    // The value itself is never repeated: it may be a key.
    if (!is_header_value(value)) return fail("invalid value for header " + name);
  }
  return {};
}

struct Transfer::State {
  // Guards `done` and `cancelled`; held while `done` runs, so cancel() returning means the
  // callback has either finished or will never start.
  std::mutex mutex;
  std::function<void(Outcome)> done;
  bool cancelled = false;
  std::weak_ptr<Client::Engine> engine;

  // Owned by whoever drives the transfer (start(), then the engine thread).
  Request request;
  // curl keeps raw pointers into this State (error buffer, callback data, request body, header
  // list), so the State must neither move nor die while the handle is in use.
  Easy easy;
  Slist headers;
  Response response;
  // Collected as raw bytes because a multi-byte UTF-8 sequence may be split between two on_body()
  // calls; converted once the body is whole.
  std::string raw_body;
  bool head_complete = false;
  bool too_big = false;
  char error[CURL_ERROR_SIZE] = {};

  void complete(Outcome outcome) {
    std::lock_guard lock(mutex);
    if (cancelled || !done) return;
    // A moved-from std::function has an unspecified state, so done is cleared explicitly; a second
    // complete() then returns at the check above.
    auto callback = std::move(done);
    done = nullptr;
    callback(std::move(outcome));
  }
};

struct Client::Engine {
  ClientOptions options;
  CURLM* multi = nullptr;
  Slist resolve;
  std::thread thread;

  std::mutex mutex;  // guards the three fields below
  std::vector<std::shared_ptr<Transfer::State>> to_add;
  std::vector<std::shared_ptr<Transfer::State>> to_cancel;
  bool stopping = false;

  std::unordered_map<CURL*, std::shared_ptr<Transfer::State>> active;  // engine thread only

  ~Engine() {
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // May be called from other threads. curl remembers the wakeup: if it comes after the engine took
  // the queues but before it polls, the next curl_multi_poll() returns at once and the new work is
  // not left waiting.
  void post(std::shared_ptr<Transfer::State> state, bool cancel) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      (cancel ? to_cancel : to_add).push_back(std::move(state));
    }
    curl_multi_wakeup(multi);
  }

  // The handle must leave the multi handle before erase(), which may drop the last reference to
  // the State and so clean the handle up. A handle that was never added is ignored.
  void remove(CURL* easy) {
    auto found = active.find(easy);
    if (found == active.end()) return;
    curl_multi_remove_handle(multi, easy);
    active.erase(found);
  }

  void finish(CURL* easy, CURLcode code) {
    auto found = active.find(easy);
    if (found == active.end()) return;
    auto state = found->second;
    remove(easy);
    // The response code is still read from easy here, so the handle is released only after the
    // outcome is built and delivered.
    state->complete(outcome_of(*state, code));
    state->easy.reset();
  }

  static Outcome outcome_of(Transfer::State& state, CURLcode code) {
    const auto stage = state.head_complete ? FailureStage::read : FailureStage::send;
    auto message = [&] {
      std::string text = curl_easy_strerror(code);
      if (state.error[0] != '\0') text += std::string(": ") + state.error;
      return text;
    };
    // on_body() stops curl by returning 0, which curl reports as a write error; the flag is tested
    // first so the real cause is named.
    if (state.too_big) return Failure{ErrorCode::other, FailureStage::read, "answer body too large"};
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(state.easy.get(), CURLINFO_RESPONSE_CODE, &status);
      Response response = std::move(state.response);
      response.status = status;
      response.body = unicode::to_valid_utf8(state.raw_body);
      state.raw_body.clear();
      return response;
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return Failure{ErrorCode::timeout, stage, message()};
    if (is_connect_error(code)) return Failure{ErrorCode::connect, FailureStage::send, message()};
    return Failure{ErrorCode::other, stage, message()};
  }

  void run() {
    for (;;) {
      std::vector<std::shared_ptr<Transfer::State>> adding, cancelling;
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        adding.swap(to_add);
        cancelling.swap(to_cancel);
      }
      for (auto& state : adding) {
        {
          std::lock_guard lock(state->mutex);
          // cancel() sets the flag before it posts, so a transfer queued and cancelled before this
          // round is skipped here and never reaches curl.
          if (state->cancelled) continue;
        }
        CURL* easy = state->easy.get();
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
          state->complete(Failure{ErrorCode::other, FailureStage::send, "could not start the request"});
          continue;
        }
        active.emplace(easy, std::move(state));
      }
      for (auto& state : cancelling)
        if (state->easy) remove(state->easy.get());

      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      // Sleeps until a socket is ready, a curl timer is due, a wakeup arrives or one second has
      // passed.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Handles come off the multi handle before clear() can drop their States; complete() is not
    // called for them.
    for (auto& [easy, state] : active) curl_multi_remove_handle(multi, easy);
    active.clear();
  }
};

Transfer& Transfer::operator=(Transfer&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

Transfer::~Transfer() { cancel(); }

void Transfer::cancel() {
  if (!state_) return;
  auto state = std::move(state_);
  {
    std::lock_guard lock(state->mutex);
    state->cancelled = true;
    state->done = nullptr;
  }
  if (auto engine = state->engine.lock()) engine->post(state, true);
}

void Transfer::detach() { state_.reset(); }

namespace {

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<Transfer::State*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head (after 100 Continue, say): forget the previous one.
    state.response.headers.clear();
    state.head_complete = false;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(state.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // Only a final answer counts: the blank line after "100 Continue" leaves head_complete false,
    // so a timeout at that point is still a send failure.
    if (status >= 200) state.head_complete = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    state.response.headers.emplace_back(std::string(trim_line(line.substr(0, colon))),
                                        std::string(trim_line(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& state = *static_cast<Transfer::State*>(user);
  const size_t bytes = size * count;
  // With max_body 1000 a body of exactly 1000 bytes is kept; a chunk that would bring it to 1001
  // is dropped whole and curl aborts the transfer.
  if (state.raw_body.size() + bytes > state.request.max_body) {
    state.too_big = true;
    return 0;
  }
  state.raw_body.append(data, bytes);
  return bytes;
}

}  // namespace

Client::Client(ClientOptions options) {
  global_init();
  engine_ = std::make_shared<Engine>();
  engine_->options = std::move(options);
  engine_->multi = curl_multi_init();
  curl_slist* resolve = nullptr;
  for (const auto& entry : engine_->options.resolve) resolve = curl_slist_append(resolve, entry.c_str());
  engine_->resolve.reset(resolve);
  // Started last, once options, multi and resolve are set. The lambda's own reference keeps the
  // Engine alive until run() returns, even when the destructor detaches the thread.
  engine_->thread = std::thread([engine = engine_] { engine->run(); });
}

Client::~Client() {
  {
    std::lock_guard lock(engine_->mutex);
    engine_->stopping = true;
  }
  curl_multi_wakeup(engine_->multi);
  // A thread cannot join itself; after a detach, run() sees stopping at its next round and leaves.
  if (engine_->thread.get_id() == std::this_thread::get_id())
    engine_->thread.detach();  // dropped from one of our own callbacks
  else
    engine_->thread.join();
}

Transfer Client::start(Request request, std::function<void(Outcome)> done) {
  auto refuse = [&](std::string why) {
    done(Failure{ErrorCode::other, FailureStage::send, std::move(why)});
    return Transfer();
  };
  if (auto checked = check_request(request); !checked) return refuse(checked.error());

  auto state = std::make_shared<Transfer::State>();
  state->done = std::move(done);
  state->engine = engine_;
  state->request = std::move(request);
  state->easy.reset(curl_easy_init());
  if (!state->easy) {
    auto callback = std::move(state->done);
    callback(Failure{ErrorCode::other, FailureStage::send, "out of memory"});
    return Transfer();
  }
  CURL* easy = state->easy.get();
  const Request& r = state->request;
  const auto& options = engine_->options;

  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // curl reads 0 as no limit, so a zero or negative timeout becomes 1 ms.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, r.timeout.count())));
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connections.count()));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, state->error);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, state.get());
  if (engine_->resolve) curl_easy_setopt(easy, CURLOPT_RESOLVE, engine_->resolve.get());
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());

  // An empty POST still sends a body of length 0, an empty DELETE sends none, and a GET with a
  // body takes the last branch below.
  const bool with_body = !r.body.empty() || r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
  if (r.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET" && !with_body) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS makes curl send a POST, so any other method, PUT included, only replaces the name
    // on the request line.
    if (r.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (with_body) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      // curl does not copy the body; it reads from the State's own request, which is why the
      // request was moved there first.
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.c_str());
    }
  }

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : r.headers) {
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // Without this curl waits up to a second for "100 Continue" before sending larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  state->headers.reset(headers);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

  // From here the engine thread may already be driving the handle, so every option has to be set
  // before this call.
  engine_->post(state, false);
  return Transfer(std::move(state));
}

// The callback fulfils a promise while this thread waits; a refused request fulfils it inside
// start(). Not for use within a completion callback, where it would block the engine thread that
// has to finish the request.
Outcome Client::send(Request request) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  const auto limit = request.timeout;
  Transfer transfer = start(std::move(request), [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  // curl enforces the limit itself; this only guards against an engine that stopped.
  if (future.wait_for(limit + std::chrono::seconds(2)) != std::future_status::ready) {
    transfer.cancel();
    return Failure{ErrorCode::timeout, FailureStage::send, "timed out"};
  }
  // The outcome is in; without this the destructor would post a needless cancel.
  transfer.detach();
  return future.get();
}

}  // namespace velmora::http
