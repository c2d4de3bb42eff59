#include "apps/desktop/dictation/dictation.hpp"

#include "shell/app.hpp"

namespace velmora::dictation {

settings::Settings current_settings(shell::App& app) { return app.state<Dictation>().settings.copy(); }

void replace_settings(shell::App& app, settings::Settings next) { app.state<Dictation>().settings.set(std::move(next)); }

bool dictation_running(shell::App&) { return false; }
void start_dictation(shell::App&) {}
void stop_dictation(shell::App&) {}
void flip_dictation(shell::App&) {}

void cancel_dictation(shell::App& app) {
  auto record = app.states().try_get<Dictation>();
  if (!record) return;
  std::lock_guard lock(record->active);
}

void preload_model(shell::App&) {}

}  // namespace velmora::dictation
