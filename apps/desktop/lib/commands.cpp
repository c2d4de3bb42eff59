/*
 * Routes commands from the web pages to their handlers. invoke_handler looks the name up, lets
 * supplied_records confirm that the shared records listed for the command exist, and then runs the
 * handler. Quick handlers read their arguments and answer directly. Slow ones take two hops:
 * in_task moves the work to the async runtime, and on_pool moves the blocking step to the pool,
 * where the answer is given. The call is copied along the way, so whichever code answers last
 * holds its own copy.
 */
#include "apps/desktop/lib/commands.hpp"

#include <functional>
#include <map>

#include "apps/desktop/correct/ai_commands.hpp"
#include "apps/desktop/correct/ai_keys.hpp"
#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/feedback/feedback_post.hpp"
#include "apps/desktop/feedback/feedback_window.hpp"
#include "apps/desktop/feedback/screenshot.hpp"
#include "apps/desktop/insert/insert.hpp"
#include "apps/desktop/lib/apply.hpp"
#include "apps/desktop/lib/command_answers.hpp"
#include "apps/desktop/lib/command_args.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/lib/windows.hpp"
#include "apps/desktop/platform/permissions.hpp"
#include "apps/desktop/settings/settings_json.hpp"
#include "apps/desktop/updater/update_flow.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "core/audio/recorder.hpp"
#include "core/model/catalogue.hpp"
#include "core/model/download.hpp"
#include "core/terms/terms.hpp"
#include "shell/app.hpp"
#include "shell/feedback_shot.hpp"

namespace velmora::lib {
namespace {

using Call = shell::Invocation;
using Handler = std::function<void(shell::App&, const Call&)>;

// The answer of commands that succeed without a result.
const nlohmann::json kNull = nullptr;

// Ends a call whose outcome is just success or failure: success resolves with null, failure
// rejects with the error text.
void answer(const Call& call, const Status& status) {
  status ? call.resolve(kNull) : call.reject(status.error());
}

// Starts a task command: `body` runs on the async runtime and answers the call itself.
void in_task(shell::App& app, const Call& call, std::function<void(shell::App&, const Call&)> body) {
  // The task may start after the handler has returned, so the call is captured by copy and the
  // body is moved in. The app is captured by reference and has to outlive the runtime's tasks.
  app.runtime().spawn([&app, call, body = std::move(body)] { body(app, call); });
}

// Used inside in_task bodies for the step that may block. Arguments are read before this point, so
// a bad argument is rejected without occupying the pool.
void on_pool(shell::App& app, const Call& call, std::function<void(const Call&)> step) {
  answer_on_pool(app.runtime(), call, std::move(step));
}

// Built once, on the first use, and not changed afterwards. The map's order also gives
// command_names its sorted result, and std::less<> allows lookups by string_view without building
// a string. A handler must answer on every path, so an early return goes together with a reject.
const std::map<std::string, Handler, std::less<>>& handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      // Settings and hotkeys.
      {"get_settings",
       [](shell::App& app, const Call& call) {
         call.resolve(settings::to_ordered_json(dictation::current_settings(app)));
       }},
      {"save_settings",
       [](shell::App& app, const Call& call) {
         // Takes the raw JSON value, because the settings reader does its own type checks; its
         // message is then wrapped so that it names the command and the key like other argument
         // errors.
         auto arg = args::value(call.args, call.command, "settings");
         if (!arg) return call.reject(arg.error());
         auto next = settings::read_settings_argument(*arg.value());
         if (!next) return call.reject(args::invalid_args(call.command, "settings", next.error()));
         // The outcome arrives through a callback that may run after this handler has returned, so
         // the callback keeps a copy of the call.
         apply_settings(app, std::move(next.value()), [call](Status applied) { answer(call, applied); });
       }},
      {"pause_hotkeys",
       [](shell::App& app, const Call& call) {
         auto paused = args::boolean(call.args, call.command, "paused");
         if (!paused) return call.reject(paused.error());
         pause_hotkeys(app, paused.value(), [call](Status done) { answer(call, done); });
       }},
      {"check_hotkey",
       [](shell::App& app, const Call& call) {
         auto hotkey = args::text(call.args, call.command, "hotkey");
         if (!hotkey) return call.reject(hotkey.error());
         // A page may omit "other" or send null when there is no second hotkey to compare with; a
         // value of another type still fails the call.
         auto other = args::optional_text(call.args, call.command, "other");
         if (!other) return call.reject(other.error());
         answer(call, check_hotkey(app, hotkey.value(), other.value()));
       }},
      {"fn_key_taken", [](shell::App&, const Call& call) { call.resolve(nlohmann::json(fn_key_taken())); }},

      // Permissions and the machine.
      {"permissions",
       [](shell::App&, const Call& call) { call.resolve(platform::to_json(platform::permissions())); }},
      {"request_microphone",
       [](shell::App& app, const Call& call) {
         in_task(app, call, [](shell::App& app, const Call& call) {
           // Probing the microphone can block, so it runs on the pool. The inner lambdas take app
           // and call as parameters that hide the outer names; the pool step has to capture app
           // itself.
           on_pool(app, call, [&app](const Call& call) {
             auto state = platform::probe_microphone(app);
             state ? call.resolve(nlohmann::json(platform::permission_text(state.value()))) : call.reject(state.error());
           });
         });
       }},
      {"open_permission",
       [](shell::App& app, const Call& call) {
         auto kind = args::text(call.args, call.command, "kind");
         if (!kind) return call.reject(kind.error());
         answer(call, platform::open_permission(app, kind.value()));
       }},
      {"screen_permission", [](shell::App&, const Call& call) { call.resolve(nlohmann::json(true)); }},
      {"microphones",
       [](shell::App& app, const Call& call) {
         // The dereference relies on supplied_records having confirmed the Dictation record before
         // this handler runs.
         auto& input = *app.state<dictation::Dictation>().audio_input;
         call.resolve(nlohmann::json(audio::input_device_names(input)));
       }},
      {"system_info", [](shell::App&, const Call& call) { call.resolve(nlohmann::json(system_info())); }},

      // Speech models.
      {"models",
       [](shell::App& app, const Call& call) {
         // Without a models directory there is nothing to compare the catalogue with, so the call
         // fails instead of answering with an empty list.
         auto dir = dictation::model_source(app).models_dir();
         if (!dir) return call.reject(dir.error());
         nlohmann::ordered_json list = nlohmann::ordered_json::array();
         for (const auto& entry : model::model_list_entries(dir.value())) list.push_back(model::to_json(entry));
         call.resolve(list);
       }},
      {"download_model",
       [](shell::App& app, const Call& call) {
         in_task(app, call, [](shell::App& app, const Call& call) {
           auto id = args::text(call.args, call.command, "id");
           if (!id) return call.reject(id.error());
           // The id must name a catalogue entry, so a page cannot start a download for a model
           // that the catalogue does not list. The pool step keeps this pointer, not a copy, so
           // the entry has to stay in place until the download ends.
           const model::ModelEntry* row = model::model_entry(id.value());
           if (!row) return call.reject("unknown model");
           model::DownloadContext context;
           context.source = dictation::model_source(app);
           auto dir = context.source.models_dir();
           if (!dir) return call.reject(dir.error());
           // Progress goes out as events to all windows while the call is still open; the call
           // itself is answered once, when the download ends. The callback keeps a reference to
           // app, which must therefore outlive the download.
           context.progress = [&app](const model::DownloadProgress& progress) {
             app.emit_to_all(model::kDownloadEvent, model::to_json(progress));
           };
           // The context is moved in, while id and dir are copied out of results that are local to
           // the task body and gone by the time the step runs.
           on_pool(app, call, [context = std::move(context), row, id = id.value(), dir = dir.value()](const Call& call) {
             answer(call, model::run_model_download(context, *row, id, dir));
           });
         });
       }},

      // Languages, the last dictation, the clipboard and the term lists.
      {"languages", [](shell::App&, const Call& call) { call.resolve(languages_json()); }},
      {"last_dictation",
       [](shell::App& app, const Call& call) {
         // Works on a copy of the stored dictation, so the JSON is built from a value that does
         // not change meanwhile.
         call.resolve(last_dictation_json(app.state<dictation::Dictation>().last.copy()));
       }},
      {"copy_text",
       [](shell::App& app, const Call& call) {
         auto text = args::text(call.args, call.command, "text");
         if (!text) return call.reject(text.error());
         answer(call, insert::copy_text(app, text.value()));
       }},
      {"term_lists", [](shell::App&, const Call& call) { call.resolve(term_lists_json(terms::builtin_packs())); }},
      {"overlay_reset",
       [](shell::App& app, const Call& call) {
         overlay_reset(app);
         call.resolve(kNull);
       }},

      // Updates and feedback.
      {"update_state",
       [](shell::App& app, const Call& call) {
         call.resolve(updater::to_json(updater::current_update_state(app)));
       }},
      {"check_update",
       [](shell::App& app, const Call& call) {
         in_task(app, call, [](shell::App& app, const Call& call) {
           on_pool(app, call, [&app](const Call& call) {
             // The outcome of the check is read back from the update state, so the page receives
             // the same shape as from update_state and needs no second way to read it.
             updater::check_for_update(app);
             call.resolve(updater::to_json(updater::current_update_state(app)));
           });
         });
       }},
      {"install_update",
       [](shell::App& app, const Call& call) {
         in_task(app, call, [](shell::App& app, const Call& call) {
           on_pool(app, call, [&app](const Call& call) {
             auto installed = updater::update_and_restart(app);
             // Only a failed update answers the page. After a success the step returns without
             // resolving.
             if (!installed) return call.reject(installed.error());
             // The program is restarting: the page gets no answer, not even "not answered".
             static Guarded<std::vector<Call>> restarting;
             // Storing a copy of the call in a static keeps its reply alive after this step
             // returns; without it the last copy would be dropped here. The guard is needed
             // because steps may run on several pool threads.
             restarting.with([&](std::vector<Call>& calls) { calls.push_back(call); });
           });
         });
       }},
      {"feedback_open",
       [](shell::App& app, const Call& call) {
         feedback::open_feedback_window(app);
         call.resolve(kNull);
       }},
      {"feedback_post",
       [](shell::App& app, const Call& call) {
         in_task(app, call, [](shell::App& app, const Call& call) {
           // The three arguments are read in this order and the first bad one decides the message.
           // Nothing is posted until all of them are present and are strings.
           auto endpoint = args::text(call.args, call.command, "endpoint");
           if (!endpoint) return call.reject(endpoint.error());
           auto api_key = args::text(call.args, call.command, "apiKey");
           if (!api_key) return call.reject(api_key.error());
           auto body = args::text(call.args, call.command, "body");
           if (!body) return call.reject(body.error());
           on_pool(app, call, [endpoint = endpoint.value(), api_key = api_key.value(), body = body.value()](const Call& call) {
             auto sent = feedback::post_feedback(endpoint, api_key, body);
             sent ? call.resolve(nlohmann::json(sent.value())) : call.reject(sent.error());
           });
         });
       }},
      {"feedback_screenshot",
       [](shell::App& app, const Call& call) {
         // Answers with raw bytes through the reply object rather than with a JSON value, so the
         // page has to read this result as binary data.
         call.reply->resolve_bytes(feedback::take_screenshot(app.state<shell::Shot>()));
       }},

      // AI correction.
      {"ai_providers", [](shell::App&, const Call& call) { call.resolve(app::correct::ai_providers()); }},
      {"ai_key_set",
       [](shell::App&, const Call& call) {
         // Both arguments are checked before the key is stored, so a call without "key" leaves the
         // provider's stored key as it was.
         auto provider = args::text(call.args, call.command, "provider");
         if (!provider) return call.reject(provider.error());
         auto key = args::text(call.args, call.command, "key");
         if (!key) return call.reject(key.error());
         answer(call, app::correct::ai_key_set(provider.value(), key.value()));
       }},
      {"ai_key_remove",
       [](shell::App&, const Call& call) {
         auto provider = args::text(call.args, call.command, "provider");
         if (!provider) return call.reject(provider.error());
         answer(call, app::correct::ai_key_remove(provider.value()));
       }},
      {"ai_models",
       [](shell::App& app, const Call& call) {
         in_task(app, call, [](shell::App& app, const Call& call) {
           auto provider = args::text(call.args, call.command, "provider");
           if (!provider) return call.reject(provider.error());
           auto address = args::text(call.args, call.command, "address");
           if (!address) return call.reject(address.error());
           // The strings are copied into the step, because the argument results belong to the task
           // body, which may have ended when the request is made.
           on_pool(app, call, [provider = provider.value(), address = address.value()](const Call& call) {
             auto models = app::correct::ai_models(provider, address);
             models ? call.resolve(models.value()) : call.reject(models.error());
           });
         });
       }},
      {"ai_test",
       [](shell::App& app, const Call& call) {
         in_task(app, call, [](shell::App& app, const Call& call) {
           // The position in keys decides the position in values, and the step below unpacks them
           // in the same order, so 0 is the provider and 3 the sample. Changing one list means
           // changing the other.
           std::string values[4];
           const char* keys[4] = {"provider", "address", "model", "sample"};
           for (int i = 0; i < 4; ++i) {
             auto value = args::text(call.args, call.command, keys[i]);
             // This return leaves the whole task body, not just the loop, so the first bad
             // argument gives exactly one rejection and no test is run.
             if (!value) return call.reject(value.error());
             values[i] = std::move(value.value());
           }
           on_pool(app, call, [p = values[0], a = values[1], m = values[2], s = values[3]](const Call& call) {
             auto tested = app::correct::ai_test(p, a, m, s);
             tested ? call.resolve(app::correct::ai_test_result_json(tested.value())) : call.reject(tested.error());
           });
         });
       }},
  };
  return table;
}

// Looks up the listed record types from left to right and returns the first error. With Dictation
// and Hotkeys both missing, the text is the one for Dictation, since the later step sees the
// failed status and returns before its own lookup.
template <class... Records>
Status present(shell::App& app) {
  Status status;
  (
      [&] {
        if (!status) return;
        auto found = app.states().lookup<Records>();
        if (!found) status = found.take_error();
      }(),
      ...);
  return status;
}

// The shared records the shell supplies to a command; a missing one fails the call with the
// shell's message before the handler runs.
Status supplied_records(shell::App& app, std::string_view command) {
  using Check = Status (*)(shell::App&);
  using dictation::Dictation;
  // A command without a row here passes unchecked. A new handler that reads a record through
  // app.state therefore needs its own row, or a missing record would surface inside the handler
  // instead of as a rejected call.
  static const std::map<std::string, Check, std::less<>> needs = {
      {"get_settings", &present<Dictation>},
      {"save_settings", &present<Dictation, Hotkeys>},
      {"pause_hotkeys", &present<Dictation, Hotkeys>},
      {"request_microphone", &present<Dictation>},
      {"microphones", &present<Dictation>},
      {"models", &present<Dictation>},
      {"download_model", &present<Dictation>},
      {"last_dictation", &present<Dictation>},
      {"overlay_reset", &present<Dictation>},
      {"update_state", &present<updater::Updates>},
      {"check_update", &present<updater::Updates>},
      {"install_update", &present<updater::Updates>},
      {"feedback_open", &present<shell::Shot>},
      {"feedback_screenshot", &present<shell::Shot>},
  };
  auto it = needs.find(command);
  return it == needs.end() ? Status{} : it->second(app);
}

}  // namespace

void answer_on_pool(shell::Runtime& runtime, const shell::Invocation& call,
                    std::function<void(const shell::Invocation&)> step) {
  (void)runtime.run_blocking([call, step = std::move(step)] {
    // An exception must not leave the pool job, as the page would then wait without an answer. The
    // catch answers in the step's place, so a step must not throw after it has already answered.
    try {
      step(call);
    } catch (...) {
      call.reject("task: " + shell::describe_current_exception());
    }
  });
}

std::vector<std::string> command_names() {
  std::vector<std::string> names;
  // Read from the dispatch table itself, so the list cannot differ from what invoke_handler
  // accepts.
  for (const auto& [name, handler] : handlers()) names.push_back(name);
  return names;
}

void invoke_handler(shell::App& app, shell::Invocation invocation) {
  const auto& table = handlers();
  // The name is checked before the records, so an unknown command is reported as not found
  // whatever state the app is in.
  auto it = table.find(invocation.command);
  if (it == table.end()) {
    invocation.reject("Command " + invocation.command + " not found");
    return;
  }
  // Has to come before the handler: handlers fetch their records with app.state and do not check
  // for absence themselves.
  if (auto records = supplied_records(app, invocation.command); !records) return invocation.reject(records.error());
  // The handler sees the invocation by reference, and this local object ends with the function.
  // Anything that answers later must hold a copy.
  it->second(app, invocation);
}

}  // namespace velmora::lib
