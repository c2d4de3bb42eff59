/*
 * Collects the program's services and callbacks in a builder, then turns them into one App whose
 * calls go mostly to the platform backend. The builder methods only record what was asked for;
 * build() does the work, in an order that matters: folders, logging, backend, shared records, then
 * the optional service objects. Service accessors end the program when their service was not
 * registered. Window, event, tray and main-thread calls need the backend, which exists only once
 * build() has made it.
 */
#include "shell/app.hpp"

#include <unistd.h>

#include <cstdlib>

#include "shell/autostart.hpp"
#include "shell/fatal.hpp"
#include "shell/linux/backend.hpp"
#include "shell/opener.hpp"
#include "shell/private_files.hpp"
#include "shell/updater.hpp"

namespace velmora::shell {

// Returns a counted copy, so a record outlives the lock. get() hands out a plain reference after
// that copy is gone, which holds because records are never erased or replaced in the map.
std::shared_ptr<void> StateRegistry::find(std::type_index type) const {
  std::shared_lock lock(mutex_);
  auto it = records_.find(type);
  return it == records_.end() ? nullptr : it->second;
}

std::string StateRegistry::missing_message(const char* type_name) {
  return std::string("state not managed for the type ") + type_name;
}

// get() dereferences the record right after calling this, so it relies on this function not
// returning.
void StateRegistry::missing(const char* type_name) {
  fatal(missing_message(type_name), FatalExit::abort);
}

namespace {
std::filesystem::path xdg_data_home() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // An empty XDG_DATA_HOME counts as unset. With HOME=/home/u the result is then
  // /home/u/.local/share; without HOME it is relative to the working directory.
  if (data && *data) return data;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : ".") / ".local" / "share";
}

[[noreturn]] void missing_service(const char* name) {
  fatal(std::string("the ") + name + " service was not registered", FatalExit::abort);
}

std::filesystem::path own_program() {
  char path[4096];
  // readlink adds no terminator, so one byte is kept free for it. A failure gives an empty path.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return {};
  path[n] = '\0';
  return path;
}
}  // namespace

// The runtime exists from here on, but backend_, autostart_ and updater_ stay null until build()
// fills them.
App::App(Context context, Services services)
    : context_(std::move(context)), services_(std::move(services)), runtime_(std::make_unique<Runtime>()) {}

// Defined here because the header only forward-declares the types that the unique_ptr members must
// delete. Members go in reverse order, so the backend is destroyed before the runtime and the
// shared records.
App::~App() = default;

std::filesystem::path App::data_dir() const { return xdg_data_home() / context_.identifier; }
std::filesystem::path App::log_dir() const { return data_dir() / "logs"; }

void App::post_to_main_thread(std::function<void()> job) { backend_->post(std::move(job)); }
// call_on_main_thread asks this first: waiting on the main thread for a job queued to that same
// thread would last until the time limit.
bool App::on_main_thread() const { return backend_->on_main_thread(); }

std::shared_ptr<Window> App::window(const std::string& label) const { return backend_->window(label); }
std::vector<std::shared_ptr<Window>> App::windows() const { return backend_->windows(); }
Result<std::shared_ptr<Window>> App::create_window(const WindowOptions& options) {
  return backend_->create_window(options);
}

void App::emit_to_all(std::string_view event, const nlohmann::ordered_json& payload) {
  // The script is built once and the same text goes to all windows.
  backend_->evaluate_in_all(event_script(event, to_json_text(payload)));
}

void App::emit_to_window(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  backend_->evaluate_in(std::string(label), event_script(event, to_json_text(payload)));
}

Result<std::shared_ptr<TrayMenu>> App::create_tray_menu(const std::vector<MenuEntry>& entries) {
  return backend_->create_tray_menu(entries);
}
Result<std::shared_ptr<TrayIcon>> App::create_tray_icon(TrayIconOptions options) {
  return backend_->create_tray_icon(std::move(options));
}
std::shared_ptr<TrayIcon> App::tray_icon(const std::string& id) const { return backend_->tray_icon(id); }

GlobalHotkeys& App::global_hotkeys() {
  // The object belongs to the backend, so the builder's flag is tested; autostart() and updater()
  // test the pointer that build() fills.
  if (!services_.global_hotkeys) missing_service("global-hotkey");
  return backend_->hotkeys();
}

Result<KvStore> App::store(const std::string& name) const {
  if (!services_.store) missing_service("key-value store");
  // Each call opens the file anew; no store is cached here.
  return KvStore::open(data_dir() / name);
}

Autostart& App::autostart() {
  if (!autostart_) missing_service("launch-at-login");
  return *autostart_;
}
Opener& App::opener() {
  if (!services_.opener) missing_service("opener");
  return backend_->opener();
}
Updater& App::updater() {
  if (!updater_) missing_service("self-update");
  return *updater_;
}

void App::exit(int code) {
  if (!services_.process) missing_service("process-control");
  backend_->request_exit(code, false);
}
void App::restart() {
  if (!services_.process) missing_service("process-control");
  // The second argument marks a restart; exit() passes false with its own code.
  backend_->request_exit(0, true);
}

// Declared [[noreturn]], so the backend's run must not return either.
void App::run(RunEventHandler on_run_event) { backend_->run(std::move(on_run_event)); }

// Like the other builder methods, stores the settings and adds a name to the order list; nothing
// starts before build(). A second call replaces the earlier settings.
AppBuilder& AppBuilder::logging(log::Options options) {
  services_.logging = true;
  services_.log_options = std::move(options);
  services_.order.push_back("logging");
  return *this;
}
AppBuilder& AppBuilder::single_instance(SecondInstanceHandler handler) {
  services_.single_instance = true;
  services_.on_second_instance = std::move(handler);
  services_.order.push_back("single instance");
  return *this;
}
AppBuilder& AppBuilder::store() {
  services_.store = true;
  services_.order.push_back("key-value store");
  return *this;
}
AppBuilder& AppBuilder::updater() {
  services_.updater = true;
  services_.order.push_back("self-update");
  return *this;
}
AppBuilder& AppBuilder::process() {
  services_.process = true;
  services_.order.push_back("process control");
  return *this;
}
AppBuilder& AppBuilder::opener() {
  services_.opener = true;
  services_.order.push_back("opener");
  return *this;
}
AppBuilder& AppBuilder::autostart(std::vector<std::string> launch_args) {
  services_.autostart = true;
  services_.autostart_args = std::move(launch_args);
  services_.order.push_back("launch at login");
  return *this;
}
AppBuilder& AppBuilder::global_hotkeys(AppHotkeyHandler handler) {
  services_.global_hotkeys = true;
  services_.on_hotkey = std::move(handler);
  services_.order.push_back("global hotkeys");
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  services_.setup = std::move(hook);
  services_.order.push_back("setup");
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHandler handler) {
  services_.on_window_event = std::move(handler);
  services_.order.push_back("window events");
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(AppCommandHandler handler) {
  services_.invoke_handler = std::move(handler);
  services_.order.push_back("invoke handler");
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(Context context) {
  // Plain new, because the constructor is private and make_unique cannot reach it. services_ is
  // moved out, so call build() once per builder.
  std::unique_ptr<App> app(new App(std::move(context), std::move(services_)));
  // Read the settings through the App from here on; the builder's own copy has been moved from.
  auto& services = app->services_;
  // Made by an earlier version, the folders may still be open to other users.
  (void)make_private_folder(app->data_dir());
  (void)make_private_folder(app->log_dir());
  if (services.logging) {
    // A copy, so the stored options keep what the builder was given. With no file set, product
    // "Demo" logs to Demo.log in log_dir().
    auto options = services.log_options;
    if (options.file.empty()) options.file = app->log_dir() / (app->context_.product_name + ".log");
    log::init(options);
  }
  // The backend is given the App by reference. The App lives on the heap, so its address stays the
  // same when the unique_ptr is handed to the caller.
  app->backend_ = std::make_unique<Backend>(*app);
  // Three outcomes: an error is returned and the App destroyed, false means another instance took
  // over, true means carry on.
  auto started = app->backend_->start();
  if (!started) return std::move(started).take_error();
  if (!started.value()) {
    // _Exit runs no destructors or exit handlers, so the log has to be flushed by hand.
    log::flush();
    std::_Exit(0);  // handed over to the running instance
  }
  // Runs in registration order. manage() uses try_emplace, so the first record of a type stays and
  // a later one is ignored.
  for (auto& add : pending_states_) add(app->states_);
  if (services.updater) app->updater_ = std::make_unique<Updater>(app->context_.updater, app->context_.version);
  if (services.autostart)
    app->autostart_ = std::make_unique<Autostart>(app->context_.product_name, own_program(), services.autostart_args,
                                                  default_autostart_dir());
  return app;
}

}  // namespace velmora::shell
