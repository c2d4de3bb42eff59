/*
 * Reads, saves and replaces the clipboard over a Wayland connection of its own, with one thread
 * that owns the protocol objects and the pipes. Public calls queue a job for that thread, wake it
 * through an event descriptor and block on a future. Clipboard bytes travel through pipes, which
 * the loop moves on as they become ready, so a job that reads returns at once and its promise is
 * kept later, when the pipe ends. Connecting runs on the caller's thread and starts the other
 * thread as its last step; destruction stops and joins it before any shared state goes.
 */
#include "shell/devices/linux/wlr_data_control_clipboard.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/devices/linux/wayland_ptr.hpp"
#include "wlr-data-control-unstable-v1-client.h"

namespace velmora::devices {
namespace {

using Clock = std::chrono::steady_clock;
using wayland::UniqueFd;

// Longest wait for the clipboard's owner to hand over a read of its text.
constexpr auto kTransferWait = std::chrono::seconds(2);
// Longest a reader may take to drain what it asked of us: one that asks and never reads keeps
// a descriptor and a transfer open.
constexpr auto kWriteWait = std::chrono::seconds(5);

// The types a text is offered as: what native toolkits and Xwayland look for.
constexpr std::string_view kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};
// The types a text is read from, best first.
constexpr std::string_view kReadableText[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"};

using ManagerPtr = wayland::ProxyPtr<zwlr_data_control_manager_v1, zwlr_data_control_manager_v1_destroy>;
using DevicePtr = wayland::ProxyPtr<zwlr_data_control_device_v1, zwlr_data_control_device_v1_destroy>;
using SourcePtr = wayland::ProxyPtr<zwlr_data_control_source_v1, zwlr_data_control_source_v1_destroy>;
using OfferPtr = wayland::ProxyPtr<zwlr_data_control_offer_v1, zwlr_data_control_offer_v1_destroy>;

struct Offer {
  OfferPtr proxy;
  // Filled by one event per type that follows the offer, in the order announced.
  std::vector<std::string> types;
};

// How far one read may go: the time its owner has, and how many bytes it may grow by.
struct ReadBounds {
  // A point in time rather than a length, so that reads started together can share it.
  Clock::time_point deadline;
  std::string type;
  // Shared by the reads of one save, which therefore draw on the same budget.
  std::shared_ptr<SaveBudget> budget;
};

// One pipe being read from the clipboard's owner, or written to a reader of ours.
struct Transfer {
  UniqueFd fd;
  bool reading = true;
  std::vector<std::uint8_t> bytes;                // what was read
  // Null means no limit; transfers that write leave it so.
  std::shared_ptr<SaveBudget> budget;
  std::string type;
  std::shared_ptr<const ClipboardContent> owner;  // keeps the written bytes alive
  // Points into the content that `owner` holds, so it is valid only while `owner` is.
  const std::vector<std::uint8_t>* out = nullptr;
  std::size_t written = 0;
  // Set once at the start and not moved by progress: a slow pipe is cut off even while bytes still
  // flow.
  Clock::time_point deadline{};
  // Called at most once, on the connection's thread; the transfer is dropped right after.
  std::function<void(Result<std::vector<std::uint8_t>>)> done;  // reads only
};

// Adds the flag to those already set. Pipes need it because step() reads or writes until the
// kernel says EAGAIN; on a blocking descriptor that would stop the whole loop.
bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// Listeners and the thread hold this object's plain address, so it stays in one place on the heap
// while the pointer that owns it is moved.
struct DataControlClipboard::Impl {
  wayland::DisplayPtr display;
  wayland::RegistryPtr registry;
  wayland::SeatPtr seat;
  ManagerPtr manager;
  DevicePtr device;
  // Members below belong to the connection's thread once it runs.
  std::map<zwlr_data_control_offer_v1*, Offer> introduced;  // offers not yet made the selection
  // Empty when the clipboard is empty. Replaced as a whole with each selection event.
  std::optional<Offer> selection;
  // A replaced source stays here until the compositor cancels it, so more than one can be present,
  // and each answers with its own content.
  std::map<zwlr_data_control_source_v1*, std::pair<SourcePtr, std::shared_ptr<const ClipboardContent>>> sources;
  std::vector<Transfer> transfers;
  // Each told at the next request for our content; and when the last one came.
  std::vector<std::promise<void>> read_watchers;
  // Not cleared when new content is offered, so a request for earlier content can be told apart
  // only by its time.
  std::optional<Clock::time_point> last_request;
  // Empty while the connection works. Once set, jobs fail with this text, but the loop goes on
  // running so that callers still get an answer.
  std::string broken;  // why the connection cannot be used any more

  UniqueFd wake;
  // Guards `tasks` and `stopping` only; the rest needs no lock because one thread uses it.
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;
  std::thread thread;

  ~Impl() {
    // Not joinable when connect() failed before it started the thread; the objects made so far are
    // still released below.
    if (thread.joinable()) {
      {
        std::lock_guard lock(mutex);
        stopping = true;
      }
      // After the lock is given up, since the loop takes the same mutex before it can see
      // `stopping`. Without the wake it could sleep in poll for good.
      poke();
      thread.join();
    }
    // Our objects go before the connection they live on.
    transfers.clear();
    sources.clear();
    selection.reset();
    introduced.clear();
    device.reset();
    manager.reset();
    seat.reset();
    registry.reset();
    // Sends the destroy requests still in the buffer. The display is null if connecting failed at
    // the first step.
    if (display) wl_display_flush(display.get());
  }

  void poke() {
    // An event descriptor takes exactly 8 bytes, which are added to its counter.
    const std::uint64_t one = 1;
    (void)!write(wake.get(), &one, sizeof one);
  }

  // Runs `job` on the connection's thread and waits for what it hands to its promise.
  template <class T>
  Result<T> call(std::function<void(std::shared_ptr<std::promise<Result<T>>>)> job) {
    // Shared because std::function must be copyable and a promise is not. It also lets a job hand
    // the promise to a read that ends long after the job has returned.
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(mutex);
      tasks.push_back([job = std::move(job), promise] { job(promise); });
    }
    poke();
    // Must not be reached on the connection's thread, which would then wait for itself. Waits
    // without a limit of its own; reads end by their transfer's deadline.
    return future.get();
  }

  // -- on the connection's thread --

  void lost(std::string why) {
    // The first reason stays, as later errors only follow from it.
    if (broken.empty()) broken = std::move(why);
  }
  void check_connection() {
    if (!broken.empty()) return;
    if (const int error = wl_display_get_error(display.get()); error != 0)
      lost(error == EPROTO ? "the compositor refused a clipboard request" : "the connection to the compositor broke");
  }
  // Waits until the compositor has handled every request sent so far.
  Status sync() {
    if (!broken.empty()) return fail(broken);
    // The roundtrip also dispatches events, so on_send() and on_selection() can run inside the job
    // that called this.
    if (wl_display_roundtrip(display.get()) < 0) check_connection();
    if (!broken.empty()) return fail(broken);
    return {};
  }

  // Starts a read and returns; `done` is called from the loop when the pipe ends, fails or runs
  // out of time, or right here if no pipe can be made. Callers must therefore have their state
  // ready before the call.
  void read_type(const Offer& offer, ReadBounds bounds, std::function<void(Result<std::vector<std::uint8_t>>)> done) {
    // Refers into `bounds`, so it may be used only until the type is moved into the transfer
    // below.
    const std::string& type = bounds.type;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return done(fail(std::string("no pipe: ") + std::strerror(errno)));
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    // Only our end: the two ends of a pipe have separate flags, so the owner still gets a blocking
    // one.
    set_nonblocking(read_end.get());
    zwlr_data_control_offer_v1_receive(offer.proxy.get(), type.c_str(), write_end.get());
    wl_display_flush(display.get());
    write_end.reset();  // the owner holds its copy: the read ends when the owner closes it
    Transfer t;
    t.fd = std::move(read_end);
    t.deadline = bounds.deadline;
    t.budget = std::move(bounds.budget);
    t.type = std::move(bounds.type);
    t.done = std::move(done);
    transfers.push_back(std::move(t));
  }

  // Makes `content` the selection, or clears it when empty, and returns once the compositor has
  // handled that. The content is kept with its source, because readers ask for the bytes only
  // later.
  Status offer_content(std::shared_ptr<const ClipboardContent> content) {
    if (!broken.empty()) return fail(broken);
    zwlr_data_control_device_v1* dev = device.get();
    if (content->empty()) {
      zwlr_data_control_device_v1_set_selection(dev, nullptr);
      return sync();
    }
    SourcePtr source(zwlr_data_control_manager_v1_create_data_source(manager.get()));
    if (!source) return fail("the clipboard source could not be made");
    static const zwlr_data_control_source_v1_listener listener = {
        +[](void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
          static_cast<Impl*>(data)->on_send(source, type, UniqueFd(fd));
        },
        +[](void* data, zwlr_data_control_source_v1* source) { static_cast<Impl*>(data)->sources.erase(source); },
    };
    zwlr_data_control_source_v1_add_listener(source.get(), &listener, this);
    for (const auto& format : *content) zwlr_data_control_source_v1_offer(source.get(), format.mime_type.c_str());
    zwlr_data_control_device_v1_set_selection(dev, source.get());
    // Taken before the pointer is moved into the map. The entry must exist before sync(), whose
    // roundtrip may already bring a request for this source.
    auto* key = source.get();
    sources.emplace(key, std::make_pair(std::move(source), std::move(content)));
    return sync();
  }

  // Answers a reader by queueing a write on the descriptor it gave us. Returning early destroys
  // `fd`, so the reader sees an end without data instead of waiting.
  void on_send(zwlr_data_control_source_v1* source, const char* type, UniqueFd fd) {
    auto found = sources.find(source);
    if (found == sources.end()) return;
    // Noted before the type is looked up: a request for a type the content lacks counts as well.
    last_request = Clock::now();
    for (auto& watcher : read_watchers) watcher.set_value();
    read_watchers.clear();
    const auto& content = found->second.second;
    auto format = std::find_if(content->begin(), content->end(), [&](const ClipboardFormat& f) { return f.mime_type == type; });
    if (format == content->end() || !set_nonblocking(fd.get())) return;  // closing tells the reader
    Transfer t;
    t.fd = std::move(fd);
    t.reading = false;
    // Lets the write finish even if the source is cancelled and erased in the middle of it.
    t.owner = content;
    t.out = &format->bytes;
    t.deadline = Clock::now() + kWriteWait;
    transfers.push_back(std::move(t));
  }

  void on_selection(zwlr_data_control_offer_v1* id) {
    // The old offer goes even while reads from it are under way; those hold only their pipe and
    // carry on.
    selection.reset();
    if (!id) return;
    auto found = introduced.find(id);
    if (found == introduced.end()) return;
    selection = std::move(found->second);
    introduced.erase(found);
  }

  // Moves each pipe on as far as it goes without waiting; true when it is finished.
  bool step(Transfer& t, short revents) {
    if (t.reading) {
      // Without news the pipe is left alone; the loop still checks its deadline.
      if (!(revents & (POLLIN | POLLHUP | POLLERR))) return false;
      std::uint8_t chunk[65536];
      for (;;) {
        const ssize_t n = read(t.fd.get(), chunk, sizeof chunk);
        if (n > 0) {
          const auto more = static_cast<std::size_t>(n);
          // Asked before the chunk is added, with the size so far and the growth, so that `bytes`
          // does not grow past what the budget grants.
          if (t.budget && !t.budget->take(t.type, t.bytes.size(), more)) {
            // Closing our end tells the owner to stop.
            t.bytes = {};
            t.done(fail("the clipboard's " + t.type + " is larger than a save keeps"));
            return true;
          }
          t.bytes.insert(t.bytes.end(), chunk, chunk + n);
          continue;
        }
        // Zero is the end of the pipe. An owner that closes without writing gives an empty result,
        // not an error.
        if (n == 0) {
          t.done(std::move(t.bytes));
          return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return false;
        t.done(fail(std::string("the clipboard could not be read: ") + std::strerror(errno)));
        return true;
      }
    }
    if (!(revents & (POLLOUT | POLLHUP | POLLERR))) return false;
    // Goes on where the last round stopped. With 100000 bytes and a pipe that takes 65536, the
    // first round leaves `written` at 65536 and meets EAGAIN; the next sends the remaining 34464.
    // Empty content skips the loop and is finished at once.
    while (t.written < t.out->size()) {
      const ssize_t n = write(t.fd.get(), t.out->data() + t.written, t.out->size() - t.written);
      if (n > 0) {
        t.written += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return false;
      // The reader went away: take the broken pipe's signal that this thread holds blocked.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      // A zero timeout takes a signal that is already pending and does not wait when the write
      // failed for another reason.
      const timespec now{};
      sigtimedwait(&pipe_signal, nullptr, &now);
      return true;
    }
    return true;
  }

  // Each round runs the queued jobs, sleeps until the compositor, a pipe, a wake or a deadline
  // calls, dispatches events, then moves the transfers on.
  void run() {
    // A reader that leaves early must not end the program through SIGPIPE.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // The mask belongs to this thread alone; other threads keep their own handling of the signal.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    wl_display* d = display.get();
    for (;;) {
      std::deque<std::function<void()>> due;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        // Jobs run outside the lock, so callers can queue more meanwhile. One queued after this
        // swap has its wake pending, and the poll below returns at once.
        due.swap(tasks);
      }
      for (auto& task : due) task();

      const bool connected = broken.empty();
      bool reading_display = false;
      if (connected) {
        // Preparing is refused while events are queued. They are dispatched first, since poll
        // watches only the socket and could sleep on events already taken from it.
        while (wl_display_prepare_read(d) != 0)
          if (wl_display_dispatch_pending(d) < 0) break;
        reading_display = true;
        wl_display_flush(d);
      }
      // Entry 0 is the wake and 1 the display; transfer i sits at i + 2. poll skips a negative
      // descriptor, so a broken connection does not keep waking the loop.
      std::vector<pollfd> fds{{wake.get(), POLLIN, 0}, {connected ? wl_display_get_fd(d) : -1, POLLIN, 0}};
      // No limit as long as there is no transfer with a deadline.
      auto wait = std::chrono::milliseconds(-1);
      const auto now = Clock::now();
      for (const auto& t : transfers) {
        fds.push_back({t.fd.get(), static_cast<short>(t.reading ? POLLIN : POLLOUT), 0});
        // The cast drops fractions, so one millisecond is added: 1.4 ms left becomes 2, not 1, and
        // the loop does not wake just short of the deadline and spin. A deadline 3 ms past gives
        // -2, raised to 0.
        const auto left = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - now) +
                                       std::chrono::milliseconds(1),
                                   std::chrono::milliseconds(0));
        if (wait.count() < 0 || left < wait) wait = left;
      }
      const int ready = poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
      if (reading_display) {
        if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
          if (wl_display_read_events(d) < 0) check_connection();
        } else {
          // A prepared read must be either carried out or cancelled before the next one.
          wl_display_cancel_read(d);
        }
        // Our listeners run here, on this thread, and may append to `transfers`.
        if (broken.empty() && wl_display_dispatch_pending(d) < 0) check_connection();
      }
      // Reading sets the counter back to zero, however many wakes were added; left unread, it
      // would make every later poll return at once.
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        (void)!read(wake.get(), &count, sizeof count);
      }
      // New transfers may have been added while dispatching; only the polled ones have news.
      const auto later = Clock::now();
      std::vector<Transfer> going;
      for (std::size_t i = 0; i < transfers.size(); ++i) {
        Transfer& t = transfers[i];
        // New transfers go to the end, so earlier positions still match. With two polled, `fds`
        // has four entries; a third transfer has i + 2 = 4, out of range, and gets no events this
        // round.
        const short revents = i + 2 < fds.size() && fds[i + 2].fd == t.fd.get() ? fds[i + 2].revents : 0;
        // Tried before the deadline is checked, so data that arrived just in time still counts.
        if (step(t, revents)) continue;
        if (later >= t.deadline) {
          // A writer's reader has had its time: closing tells it so.
          if (t.reading) t.done(fail("the clipboard's owner did not answer"));
          continue;
        }
        going.push_back(std::move(t));
      }
      // Finished and expired transfers stay in the old vector, whose end at the close of this
      // round closes their descriptors.
      transfers.swap(going);
    }
  }
};

DataControlClipboard::DataControlClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, as unique_ptr needs that to delete it. Afterwards nothing
// serves the content we offered.
DataControlClipboard::~DataControlClipboard() = default;

// Runs on the caller's thread and needs no lock, as the other thread does not exist yet. On each
// failure the unfinished Impl releases what it has.
Result<std::unique_ptr<DataControlClipboard>> DataControlClipboard::connect() {
  auto impl = std::make_unique<Impl>();
  impl->display.reset(wl_display_connect(nullptr));
  if (!impl->display) return fail("no Wayland compositor answers");
  wl_display* d = impl->display.get();
  impl->registry.reset(wl_display_get_registry(d));
  // Static because libwayland keeps the pointer and does not copy the table.
  static const wl_registry_listener registry_listener = {
      +[](void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* impl = static_cast<Impl*>(data);
        if (!impl->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
          impl->seat.reset(static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
        else if (!impl->manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
          impl->manager.reset(static_cast<zwlr_data_control_manager_v1*>(
              wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1)));
      },
      +[](void*, wl_registry*, uint32_t) {},
  };
  wl_registry_add_listener(impl->registry.get(), &registry_listener, impl.get());
  // The registry announces its globals before this roundtrip ends, so a missing one afterwards
  // means the compositor does not offer it.
  if (wl_display_roundtrip(d) < 0) return fail("the compositor did not answer");
  if (!impl->manager) return fail("the compositor offers no data control");
  if (!impl->seat) return fail("the compositor has no seat");

  impl->device.reset(zwlr_data_control_manager_v1_get_data_device(impl->manager.get(), impl->seat.get()));
  static const zwlr_data_control_device_v1_listener device_listener = {
      +[](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
        auto* impl = static_cast<Impl*>(data);
        static const zwlr_data_control_offer_v1_listener offer_listener = {
            +[](void* data, zwlr_data_control_offer_v1* offer, const char* type) {
              auto* impl = static_cast<Impl*>(data);
              if (auto found = impl->introduced.find(offer); found != impl->introduced.end())
                found->second.types.emplace_back(type);
            },
        };
        zwlr_data_control_offer_v1_add_listener(id, &offer_listener, impl);
        // Entered while the offer is being introduced, so the type events that follow find it.
        impl->introduced[id] = Offer{OfferPtr(id), {}};
      },
      +[](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* id) {
        static_cast<Impl*>(data)->on_selection(id);
      },
      +[](void* data, zwlr_data_control_device_v1*) { static_cast<Impl*>(data)->lost("the seat has gone"); },
  };
  zwlr_data_control_device_v1_add_listener(impl->device.get(), &device_listener, impl.get());
  // The compositor names the current selection right away.
  if (wl_display_roundtrip(d) < 0) return fail("the compositor refused the clipboard");

  impl->wake = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl->wake) return fail(std::string("no event descriptor: ") + std::strerror(errno));
  // Last, once the descriptor and the objects the loop uses are there. The raw pointer stays valid
  // because ~Impl joins the thread.
  impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(impl)));
}

Status DataControlClipboard::restore(const ClipboardContent& content) {
  // A copy of our own: readers may ask for it long after the caller's content is gone.
  auto shared = std::make_shared<const ClipboardContent>(content);
  auto done = impl_->call<bool>([this, shared](auto promise) {
    auto offered = impl_->offer_content(shared);
    promise->set_value(offered ? Result<bool>(true) : Result<bool>(offered.take_error()));
  });
  if (!done) return done.take_error();
  return {};
}

Status DataControlClipboard::set_text(std::string_view text) {
  ClipboardContent content;
  // Each type gets the same bytes unconverted. Empty text still makes a list of types, so it is
  // offered as empty text and does not clear the clipboard.
  for (auto type : kTextTypes) content.push_back({std::string(type), std::vector<std::uint8_t>(text.begin(), text.end())});
  return restore(content);
}

Status DataControlClipboard::clear() { return restore({}); }

// The check and the registration run as one job on the thread that handles requests, so none can
// slip in between them.
std::shared_future<void> DataControlClipboard::next_read(Clock::time_point since) {
  auto watched = impl_->call<std::shared_future<void>>([this, since](auto promise) {
    auto& watchers = impl_->read_watchers;
    watchers.emplace_back();
    auto read = watchers.back().get_future().share();
    // With `since` at 10 s, a request at 12 s makes the future ready at once, while one at 9 s
    // leaves it waiting for the next.
    if (impl_->last_request && *impl_->last_request >= since) {
      watchers.back().set_value();
      watchers.pop_back();
    }
    promise->set_value(std::move(read));
  });
  if (!watched) return {};
  return std::move(*watched);
}

// If the selection is our own, this thread serves both ends of the pipe, which works because
// neither blocks; such a read also counts as a request for next_read().
Result<std::string> DataControlClipboard::text() {
  return impl_->call<std::string>([this](auto promise) {
    Impl& impl = *impl_;
    if (!impl.broken.empty()) return promise->set_value(fail(impl.broken));
    if (!impl.selection) return promise->set_value(fail("the clipboard holds no text"));
    // Only the best type offered is read, with no second try if that fails. An owner with
    // text/plain and UTF8_STRING is asked for UTF8_STRING.
    for (auto type : kReadableText) {
      const auto& types = impl.selection->types;
      if (std::find(types.begin(), types.end(), type) == types.end()) continue;
      ReadBounds bounds{Clock::now() + kTransferWait, std::string(type), std::make_shared<SaveBudget>(kSaveBounds)};
      return impl.read_type(*impl.selection, std::move(bounds), [promise](Result<std::vector<std::uint8_t>> read) {
        if (!read) return promise->set_value(read.take_error());
        promise->set_value(std::string(read->begin(), read->end()));
      });
    }
    promise->set_value(fail("the clipboard holds no text"));
  });
}

Result<ClipboardContent> DataControlClipboard::save(const SaveBounds& bounds) {
  return impl_->call<ClipboardContent>([this, bounds](auto promise) {
    Impl& impl = *impl_;
    if (!impl.broken.empty()) return promise->set_value(fail(impl.broken));
    if (!impl.selection || impl.selection->types.empty()) return promise->set_value(ClipboardContent{});
    // All types at once, under one deadline: the owner answers the ones it has at once.
    struct Gathering {
      std::vector<std::optional<ClipboardFormat>> formats;
      std::size_t left = 0;
    };
    auto gathering = std::make_shared<Gathering>();
    auto budget = std::make_shared<SaveBudget>(bounds);
    std::vector<std::string> types;
    for (const auto& type : impl.selection->types)
      if (!about_the_selection(type)) types.push_back(type);
    if (types.empty()) return promise->set_value(ClipboardContent{});
    // One deadline for the whole save: ten types with a wait of one second take about one second
    // at most, not ten.
    const auto deadline = Clock::now() + bounds.wait;
    // A slot per type keeps the order of the offer, whichever read ends first.
    gathering->formats.resize(types.size());
    // Set in full before the first read starts, since read_type() may call back at once; counting
    // up along the way could finish the save too early.
    gathering->left = types.size();
    for (std::size_t i = 0; i < types.size(); ++i)
      impl.read_type(*impl.selection, ReadBounds{deadline, types[i], budget},
                     [promise, gathering, i, type = types[i], total = bounds.total_bytes](Result<std::vector<std::uint8_t>> read) {
                       // A read that failed leaves its slot empty, and the save goes on with the
                       // others.
                       if (read) gathering->formats[i] = ClipboardFormat{type, std::move(read.value())};
                       // No lock is needed, as the callbacks share one thread. With three types
                       // the count goes 2, 1, 0, and the third callback answers the caller.
                       if (--gathering->left > 0) return;
                       promise->set_value(keep_within(std::move(gathering->formats), total));
                     });
  });
}

}  // namespace velmora::devices
