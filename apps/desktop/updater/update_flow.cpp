#include "apps/desktop/updater/update_flow.hpp"

#include <chrono>

#include "apps/desktop/updater/update_state.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"

namespace velmora::updater {
namespace {

constexpr std::string_view kLog = "mirel_lib::updater";

Result<shell::Updater*> obtain_updater(shell::App& app) {
  if (!app.services().updater) return fail("the self-update service is not registered");
  auto& service = app.updater();
  if (service.settings().endpoints.empty()) return fail(std::string(shell::kNoEndpoints));
  return &service;
}

}  // namespace

void check_for_update(shell::App& app) {
  set_update_checking(app);
  auto found = [&]() -> Result<std::optional<shell::Release>> {
    try {
      auto service = obtain_updater(app);
      if (!service) return service.take_error();
      return service.value()->check();
    } catch (...) {
      // Never left in "checking": a check that broke is a failed check.
      return fail(shell::describe_current_exception());
    }
  }();
  if (!found) {
    std::string text = found.error();
    log::info(kLog, "update check: {}", text);
    set_update_check_error(app, std::move(text));
    return;
  }
  if (!found->has_value()) {
    set_update_none(app);
    return;
  }
  set_update_available(app, found->value().version, found->value().notes);
}

Status update_and_restart(shell::App& app) {
  set_update_downloading(app);
  auto installed = [&]() -> Status {
    auto service = obtain_updater(app);
    if (!service) return service.take_error();
    // The feed is read again: the release found by an earlier check may be gone or replaced.
    auto found = service.value()->check();
    if (!found) return found.take_error();
    if (!found->has_value()) return fail("no update");
    return service.value()->download_and_install(found->value());
  }();
  if (!installed) {
    const std::string text = installed.error();
    log::warn(kLog, "update install: {}", text);
    set_update_failed(app, text);
    return installed;
  }
  app.restart();
  return {};
}

void update_loop(shell::App& app) {
  update_loop(app, std::chrono::seconds(kFirstCheckDelaySeconds), std::chrono::seconds(kCheckPeriodSeconds),
              &check_for_update);
}

void update_loop(shell::App& app, std::chrono::milliseconds first_delay, std::chrono::milliseconds period,
                 std::function<void(shell::App&)> check) {
  // A chain of delayed tasks rather than a sleeping worker, so the loop holds no thread. The
  // next check is booked whatever this one does: the loop never ends.
  struct Loop {
    static void next(shell::App& app, std::chrono::milliseconds delay, std::chrono::milliseconds period,
                     std::shared_ptr<const std::function<void(shell::App&)>> check) {
      app.runtime().spawn_after(delay, [&app, period, check] {
        try {
          (*check)(app);
        } catch (...) {
          log::warn(kLog, "update check: {}", shell::describe_current_exception());
        }
        next(app, period, period, check);
      });
    }
  };
  Loop::next(app, first_delay, period, std::make_shared<const std::function<void(shell::App&)>>(std::move(check)));
}

void run_tray_update(shell::App& app, bool update_known) {
  if (update_known) {
    (void)update_and_restart(app);
  } else {
    check_for_update(app);
  }
}

}  // namespace velmora::updater
