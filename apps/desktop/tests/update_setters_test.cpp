// Each setter of the update state refreshes the tray's update item exactly once.
#include "apps/desktop/updater/update_state.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>

#include "apps/desktop/tray/tray.hpp"
#include "shell/app.hpp"

namespace velmora::updater {
namespace {

// A menu that counts what is done to its items (the tray's own menu needs the desktop's
// status area, which carries no such count).
class CountingItem final : public shell::MenuItem {
 public:
  explicit CountingItem(std::string id) : id_(std::move(id)) {}
  // Returns a reference without taking the lock, which works because id_ does not change after
  // construction.
  const std::string& id() const override { return id_; }
  Status set_label(std::string label) override {
    // The lock covers label and counter together, so a reader on another thread cannot see a new
    // label with the old count.
    std::lock_guard lock(mutex_);
    label_ = std::move(label);
    // Just label changes are counted. A refresh of the update item sets the label once, so this
    // number stands for the number of refreshes.
    ++labels_set_;
    return {};
  }
  Status set_enabled(bool enabled) override {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
    return {};
  }
  // Accepted and dropped: the update item has no check mark, and checked() reports false to match.
  Status set_checked(bool) override { return {}; }
  std::string label() const override {
    std::lock_guard lock(mutex_);
    return label_;
  }
  bool enabled() const override {
    std::lock_guard lock(mutex_);
    return enabled_;
  }
  bool checked() const override { return false; }
  int labels_set() const {
    std::lock_guard lock(mutex_);
    return labels_set_;
  }

 private:
  std::string id_;
  // Mutable so that the const getters can lock it.
  mutable std::mutex mutex_;
  std::string label_;
  bool enabled_ = true;
  int labels_set_ = 0;
};

class CountingMenu final : public shell::TrayMenu {
 public:
  // Held as CountingItem rather than as the base type, so the test can reach labels_set().
  std::shared_ptr<CountingItem> update = std::make_shared<CountingItem>("update");
  std::vector<std::shared_ptr<shell::MenuItem>> items() const override { return {update}; }
  std::shared_ptr<shell::MenuItem> item(const std::string& id) const override {
    // Other ids give null, which the tray code treats as an item to skip.
    return id == "update" ? update : nullptr;
  }
  void activate(const std::string&) override {}
};

// The cases share one app and run in order, so each label depends on the steps before it. The
// version 0.1.3 set by "available" survives the check error, the download and the failure, and
// disappears with "none".
TEST(UpdateSetters, EachRefreshesTheTrayItemOnce) {
  shell::Context context;
  context.identifier = "dev.brannock.mirel.setterstest";
  context.product_name = "Velmora";
  context.version = "0.1.2";
  auto built = shell::AppBuilder().build(std::move(context));
  ASSERT_TRUE(built.ok()) << built.error();
  shell::App& app = *built.value();
  // The setters receive just the app, so both the update record and the tray have to be managed
  // before the first one runs.
  app.manage(std::make_shared<Updates>());
  auto menu = std::make_shared<CountingMenu>();
  auto tray = std::make_shared<tray::Tray>();
  tray->menu = menu;
  // Needed before the first refresh, because set_update_item follows this pointer to find the
  // label.
  tray->texts.set(&tray::TRAY_TEXTS_EN);
  app.manage(tray);

  struct Case {
    const char* name;
    std::function<void()> set;
    std::string label;
    bool enabled;
  };
  const Case cases[] = {
      {"checking", [&] { set_update_checking(app); }, "Check for updates", false},
      {"available", [&] { set_update_available(app, "0.1.3", "notes"); }, "Install update 0.1.3 and restart", true},
      {"check error", [&] { set_update_check_error(app, "offline"); }, "Install update 0.1.3 and restart", true},
      {"downloading", [&] { set_update_downloading(app); }, "Downloading update\u2026", false},
      {"failed", [&] { set_update_failed(app, "bad signature"); }, "Install update 0.1.3 and restart", true},
      {"none", [&] { set_update_none(app); }, "Check for updates", true},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so the check is on the difference: a setter that refreshes twice
    // fails just as one that does not refresh.
    const int before = menu->update->labels_set();
    c.set();
    EXPECT_EQ(menu->update->labels_set(), before + 1) << c.name;
    EXPECT_EQ(menu->update->label(), c.label) << c.name;
    EXPECT_EQ(menu->update->enabled(), c.enabled) << c.name;
    // The tray keeps its own copy of the state for later relabelling, and it must match the shared
    // record after each setter.
    EXPECT_EQ(tray->update_state.copy(), current_update_state(app)) << c.name;
  }
}

}  // namespace
}  // namespace velmora::updater
