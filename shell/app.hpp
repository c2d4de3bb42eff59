#pragma once
// The application shell: services registered in order on a builder, shared records by type,
// windows by label, the page bridge, the tray, and the main loop on the main thread.
#include <any>
#include <chrono>
#include <future>
#include <optional>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/common/result.hpp"
#include "shell/bridge.hpp"
#include "shell/context.hpp"
#include "shell/hotkeys.hpp"
#include "shell/kv_store.hpp"
#include "shell/log.hpp"
#include "shell/runtime.hpp"
#include "shell/tray.hpp"
#include "shell/window.hpp"

namespace velmora::shell {

class App;
class Autostart;
class Opener;
class Updater;

enum class RunEvent { ready, exit_requested, exit };

using SetupHook = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using AppCommandHandler = std::function<void(App&, Invocation)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;
using SecondInstanceHandler = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
using AppHotkeyHandler = std::function<void(App&, const ParsedHotkey&, HotkeyState)>;

// Shared records, registered once and looked up by type. get() of a type that was never
// registered is a programming error and ends the program; lookup() gives the same message as
// an error instead, for callers (the page's commands) that fail the call rather than the program.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::unique_lock lock(mutex_);
    records_.try_emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  template <class T>
  T& get() const {
    auto found = find(std::type_index(typeid(T)));
    if (!found) missing(typeid(T).name());
    return *static_cast<T*>(found.get());
  }
  template <class T>
  std::shared_ptr<T> try_get() const {
    return std::static_pointer_cast<T>(find(std::type_index(typeid(T))));
  }
  template <class T>
  Result<std::shared_ptr<T>> lookup() const {
    if (auto found = try_get<T>()) return found;
    return fail(missing_message(typeid(T).name()));
  }
  static std::string missing_message(const char* type_name);

 private:
  std::shared_ptr<void> find(std::type_index type) const;
  [[noreturn]] static void missing(const char* type_name);
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
};

// The services plugged in by the builder, in registration order.
struct Services {
  bool logging = false;
  log::Options log_options;
  SecondInstanceHandler on_second_instance;
  bool single_instance = false;
  bool store = false;
  bool updater = false;
  bool process = false;
  bool opener = false;
  bool autostart = false;
  std::vector<std::string> autostart_args;
  bool global_hotkeys = false;
  AppHotkeyHandler on_hotkey;
  SetupHook setup;
  WindowEventHandler on_window_event;
  AppCommandHandler invoke_handler;
  std::vector<std::string> order;  // names in registration order, for diagnostics
};

class Backend;  // the platform's half of the shell

class App {
 public:
  ~App();

  // Runs the main loop until an exit is requested; ends the process with the exit code
  // (or starts the program again after a restart request). Main thread only.
  [[noreturn]] void run(RunEventHandler on_run_event);

  const Context& context() const { return context_; }
  const Services& services() const { return services_; }
  StateRegistry& states() { return states_; }
  template <class T>
  T& state() const { return states_.get<T>(); }
  template <class T>
  void manage(std::shared_ptr<T> value) { states_.manage<T>(std::move(value)); }

  // Per-user folders named after the identifier.
  std::filesystem::path data_dir() const;
  std::filesystem::path log_dir() const;

  Runtime& runtime() { return *runtime_; }
  void spawn_task(Runtime::Job job) { runtime_->spawn(std::move(job)); }

  // Queues a job on the main thread (FIFO with every other posted job).
  void post_to_main_thread(std::function<void()> job);
  bool on_main_thread() const;
  // Runs `job` on the main thread (at once when called there) and waits at most `limit` for
  // its value; nothing when the main thread did not answer in time, or dropped or failed the job.
  // The job may run after the wait gave up: it must own (capture by value) what it uses.
  template <class T>
  std::optional<T> call_on_main_thread(std::function<T()> job, std::chrono::milliseconds limit) {
    if (on_main_thread()) return job();
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    post_to_main_thread([promise, job = std::move(job)]() mutable {
      auto answered = std::move(promise);
      answered->set_value(job());
    });
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    try {
      return future.get();
    } catch (const std::future_error&) {
      return std::nullopt;
    }
  }

  std::shared_ptr<Window> window(const std::string& label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  // Main thread only. Fails when a window with that label exists.
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options);

  // Events: to every window, or to one by label (a missing window is not an error).
  void emit_to_all(std::string_view event, const nlohmann::ordered_json& payload);
  void emit_to_window(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload);

  // Tray (main thread).
  Result<std::shared_ptr<TrayMenu>> create_tray_menu(const std::vector<MenuEntry>& entries);
  Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconOptions options);
  std::shared_ptr<TrayIcon> tray_icon(const std::string& id) const;

  // Services (each present when the builder registered it; otherwise the program ends).
  GlobalHotkeys& global_hotkeys();
  // Opens the key-value store file `name` in the data folder.
  Result<KvStore> store(const std::string& name) const;
  Autostart& autostart();
  Opener& opener();
  Updater& updater();

  // Process control.
  void exit(int code);
  void restart();

 private:
  friend class AppBuilder;
  friend class Backend;
  App(Context context, Services services);

  Context context_;
  Services services_;
  StateRegistry states_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<Backend> backend_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Updater> updater_;
};

// Registers the shell's services, shared records and callbacks, then builds the shell.
class AppBuilder {
 public:
  AppBuilder& logging(log::Options options);
  AppBuilder& single_instance(SecondInstanceHandler on_second_instance);
  AppBuilder& store();
  AppBuilder& updater();
  AppBuilder& process();
  AppBuilder& opener();
  AppBuilder& autostart(std::vector<std::string> launch_args);
  AppBuilder& global_hotkeys(AppHotkeyHandler on_hotkey);
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    pending_states_.push_back([value](StateRegistry& r) { r.manage<T>(value); });
    services_.order.push_back(std::string("state ") + typeid(T).name());
    return *this;
  }
  AppBuilder& setup(SetupHook hook);
  AppBuilder& on_window_event(WindowEventHandler handler);
  AppBuilder& invoke_handler(AppCommandHandler handler);

  const std::vector<std::string>& order() const { return services_.order; }

  // Builds the shell. A second launch of a single-instance program hands over to the running
  // one and ends this process with exit code 0 here.
  Result<std::unique_ptr<App>> build(Context context);

 private:
  Services services_;
  std::vector<std::function<void(StateRegistry&)>> pending_states_;
};

}  // namespace velmora::shell
