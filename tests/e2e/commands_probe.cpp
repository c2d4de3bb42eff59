// The program's real set-up and command dispatcher on the real shell, with a test page in the
// main window that calls every page command and reports what came back. The probe prints
// "REPORT <json>" and exits. VELMORA_PROBE_SERVER names the test's HTTP server, which stands
// in for the update feed, the feedback intake and an AI service.
#include <cstdlib>
#include <iostream>
#include <string>

#include "apps/desktop/config/assets.hpp"
#include "apps/desktop/config/shell_context.hpp"
#include "apps/desktop/dictation/dictation.hpp"
#include "apps/desktop/lib/app.hpp"
#include "apps/desktop/lib/commands.hpp"
#include "apps/desktop/lib/hotkeys.hpp"
#include "apps/desktop/lib/windows.hpp"
#include "apps/desktop/updater/update_state.hpp"
#include "shell/app.hpp"
#include "tests/e2e/probe_page.hpp"
#include "shell/devices/clipboard.hpp"
#include "shell/feedback_shot.hpp"

using namespace velmora;

namespace {

// Drives the program's command dispatcher from a scripted page and prints what each call gave back
// as one line of JSON. main puts the server address in front of kScript, points the context at the
// test page and wraps the dispatcher with three extra commands. The page uses those to plant a
// last dictation, to read the clipboard and to hand over its results. It waits for nearly every
// answer before the next call, so the order of calls matters: settings saved early are the ones
// later calls meet. Its last call is probe_report, which prints the report and ends the app.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>commands</title>
<script type="module" crossorigin src="/commands.js"></script>
</head><body>commands</body></html>)";

// Every answer is kept raw: JSON text as the bridge delivers it, or the byte array; event
// payloads as JSON text in the order the page received them.
constexpr const char* kScript = R"JS(
const post = (cmd, args) => window.webkit.messageHandlers.velmora.postMessage({ cmd, args: args === undefined ? {} : args });
const out = {};
const events = [];
const failure = (e) => (e && e.message !== undefined ? e.message : String(e));
// Raw bytes arrive as {base64}; the report shows them as an array of byte values.
const decoded = (a) => (a && typeof a === 'object' && typeof a.base64 === 'string'
  ? Array.from(atob(a.base64), (c) => c.charCodeAt(0)) : a);
const run = async (name, cmd, args) => {
  try { out[name] = { ok: decoded(await post(cmd, args)) }; } catch (e) { out[name] = { err: failure(e) }; }
  return out[name];
};
const hotkeys = { hotkey: 'Ctrl+Alt+Shift+F9', toggleKey: '', flipKey: 'Ctrl+Alt+Shift+F10', feedbackKey: 'Ctrl+Alt+Shift+F11' };
const huge = 'x'.repeat(200000);
(async () => {
  if (!window.__velmora__ || window.__velmora__.label !== 'main') return;
  window.__velmora_dispatch__ = (name, payload) => events.push({ name, payload: JSON.stringify(payload) });
  await post('plugin:event|listen', { event: 'model-download' });
  await post('plugin:event|listen', { event: 'settings-changed' });
  await post('plugin:event|listen', { event: 'update-state' });

  // Names: exact and case-sensitive.
  await run('wrongCase', 'Get_settings');
  await run('trailingBlank', 'get_settings ');
  await run('nothing', '');

  // Settings.
  await run('settings0', 'get_settings');
  await run('saveCorrectOnly', 'save_settings', { settings: { correct: false, ...hotkeys } });
  await run('settings1', 'get_settings');
  await run('saveString', 'save_settings', { settings: 'correct=false' });
  await run('saveMissing', 'save_settings', {});
  await run('saveNull', 'save_settings', { settings: null });
  await run('saveBadField', 'save_settings', { settings: { correct: 'no' } });
  await run('saveGarbage', 'save_settings', { settings: { words: [[[{ a: [1, { b: null }] }]]] } });
  await run('saveBadHotkey', 'save_settings', { settings: { ...hotkeys, hotkey: 'Ctrl+Alt+Nope', correct: true } });
  await run('settings2', 'get_settings');

  // Hotkeys.
  await run('pauseOn', 'pause_hotkeys', { paused: true });
  await run('pauseText', 'pause_hotkeys', { paused: 'yes' });
  await run('pauseNested', 'pause_hotkeys', { paused: { a: [1, { b: null }] } });
  await run('pauseHuge', 'pause_hotkeys', { paused: huge });
  await run('pauseMissing', 'pause_hotkeys', {});
  await run('pauseOff', 'pause_hotkeys', { paused: false });
  await run('checkClash', 'check_hotkey', { hotkey: 'Ctrl+Alt', other: 'Ctrl+Alt+Shift' });
  await run('checkModifiers', 'check_hotkey', { hotkey: 'Ctrl+Alt' });
  await run('checkModifiersNull', 'check_hotkey', { hotkey: 'Ctrl+Alt', other: null });
  await run('checkFn', 'check_hotkey', { hotkey: 'Fn+KeyA' });
  await run('checkSame', 'check_hotkey', { hotkey: 'Ctrl+Alt+Space', other: 'Ctrl+Alt+Space' });
  await run('checkFine', 'check_hotkey', { hotkey: 'Alt+Ctrl+Space', other: 'Ctrl+Alt+Space' });
  await run('checkUnknownKey', 'check_hotkey', { hotkey: 'Ctrl+Alt+Bogus', other: '' });
  await run('checkNumber', 'check_hotkey', { hotkey: 5 });
  await run('checkOtherNumber', 'check_hotkey', { hotkey: 'Ctrl+Alt+Space', other: 5 });
  await run('checkMissing', 'check_hotkey', { other: 'Ctrl+Alt+Space' });
  const hugeCheck = await run('checkHuge', 'check_hotkey', { hotkey: huge });
  if (hugeCheck.err) out.checkHuge = { errLength: hugeCheck.err.length };
  await run('fnTaken', 'fn_key_taken');

  // Permissions and the machine.
  await run('permissions', 'permissions');
  await run('requestMicrophone', 'request_microphone');
  await run('saveGoneMicrophone', 'save_settings', { settings: { ...hotkeys, correct: false, microphone: 'a microphone that is gone' } });
  await run('requestGoneMicrophone', 'request_microphone');
  await run('openMicrophone', 'open_permission', { kind: 'microphone' });
  await run('openCapital', 'open_permission', { kind: 'Microphone' });
  await run('openAccessibility', 'open_permission', { kind: 'accessibility' });
  await run('openMissing', 'open_permission', {});
  await run('screen', 'screen_permission');
  await run('microphones', 'microphones');
  await run('systemInfo', 'system_info');

  // Speech models.
  await run('models', 'models');
  await run('downloadInstalled', 'download_model', { id: 'base' });
  await run('downloadCapital', 'download_model', { id: 'Base' });
  await run('downloadUnknown', 'download_model', { id: 'large' });
  await run('downloadMissing', 'download_model', {});
  await run('downloadNumber', 'download_model', { id: 1 });

  // Languages, last dictation, clipboard, term lists, overlay.
  await run('languages', 'languages');
  await run('lastBefore', 'last_dictation');
  await post('probe_set_last', {});
  await run('lastAfter', 'last_dictation');
  await run('copy', 'copy_text', { text: 'probe clip \u2713' });
  await run('clipboard', 'probe_clipboard');
  await run('copyHuge', 'copy_text', { text: huge });
  await run('copyNumber', 'copy_text', { text: 7 });
  await run('copyMissing', 'copy_text', {});
  await run('clipboardAfter', 'probe_clipboard');
  if (out.clipboardAfter.ok !== undefined) out.clipboardAfter = { length: JSON.parse(out.clipboardAfter.ok).length };
  await run('termLists', 'term_lists');
  await run('overlayReset', 'overlay_reset');

  // Updates.
  await run('updateState', 'update_state');
  await run('checkUpdate', 'check_update');
  await run('installUpdate', 'install_update');

  // Feedback: nothing stored, then the window's screenshot once.
  await run('shotBefore', 'feedback_screenshot');
  await run('feedbackOpen', 'feedback_open');
  let shot = { ok: [] };
  for (let i = 0; i < 100 && Array.isArray(shot.ok) && shot.ok.length === 0; ++i) {
    await new Promise((r) => setTimeout(r, 100));
    shot = await run('shotPoll', 'feedback_screenshot');
  }
  out.shot = Array.isArray(shot.ok) ? { length: shot.ok.length, head: shot.ok.slice(0, 2) } : shot;
  delete out.shotPoll;
  await run('shotAgain', 'feedback_screenshot');
  await run('postOk', 'feedback_post', { endpoint: SERVER + '/webhook/mirel-feedback', apiKey: 'intake-token', body: '{"kind":"idea"}' });
  await run('postRefused', 'feedback_post', { endpoint: SERVER + '/webhook/refuse', apiKey: 'intake-token', body: '{}' });
  await run('postNoEndpoint', 'feedback_post', { endpoint: '', apiKey: 'intake-token', body: '{}' });
  await run('postMissing', 'feedback_post', { endpoint: SERVER, apiKey: 'intake-token' });

  // AI correction.
  await run('providers0', 'ai_providers');
  await run('keySet', 'ai_key_set', { provider: 'groq', key: '  gsk-probe-key  ' });
  await run('providers1', 'ai_providers');
  await run('keySetCapital', 'ai_key_set', { provider: 'Groq', key: 'x' });
  await run('keySetMissing', 'ai_key_set', { provider: 'groq' });
  await run('keyRemove', 'ai_key_remove', { provider: 'groq' });
  await run('keyRemoveUnknown', 'ai_key_remove', { provider: 'nobody' });
  await run('providers2', 'ai_providers');
  await run('models1', 'ai_models', { provider: 'custom', address: SERVER + '/v1' });
  await run('modelsUnknown', 'ai_models', { provider: 'nobody', address: '' });
  await run('modelsMissing', 'ai_models', { provider: 'custom' });
  await run('aiTest', 'ai_test', { provider: 'custom', address: SERVER + '/v1', model: 'probe-model', sample: 'this is a short test sentence' });
  await run('aiTestNoModel', 'ai_test', { provider: 'custom', address: SERVER + '/v1', model: '', sample: 'hello there' });
  await run('aiTestMissing', 'ai_test', { provider: 'custom', address: SERVER + '/v1', model: 'm' });

  // A slow task leaves the main thread free: an at-once command answers while it runs.
  let slowDone = false;
  const slow = run('slowModels', 'ai_models', { provider: 'custom', address: SERVER + '/slow' }).then(() => { slowDone = true; });
  await run('whileSlow', 'languages');
  out.answeredWhileSlow = !slowDone;
  await slow;

  await post('probe_report', { out, events });
})();
)JS";

}  // namespace

// The return value is what run_probe gives back, and the test accepts nothing but exit code 0.
int main() {
  const char* server = std::getenv("VELMORA_PROBE_SERVER");
  // getenv gives null for a variable that is not set, and a std::string must not be built from
  // null, so the fallback address is chosen first. The calls that use SERVER then go to that
  // address instead of a test server.
  const std::string base = server ? server : "http://127.0.0.1:9";
  const std::string script = "const SERVER = " + shell::to_json_text(nlohmann::json(base)) + ";\n" + kScript;

  // The identifier names the program's data folder. commands_test.cpp puts settings.json and the
  // model file into a folder of the same name before it starts this program, so the two strings
  // must change together.
  auto [context, shell_context] = e2e::program_context("dev.brannock.mirel.commands");
  // The assignment replaces the whole list, so the test's server is the only feed left. The
  // {{target}} part stays in the text for the updater to fill in: the server answers
  // /latest-linux-x86_64.json.
  shell_context.updater.endpoints = {base + "/latest-{{target}}.json"};
  // at() throws when the context has no window, where [] would be undefined behaviour. The page
  // loads /commands.js, the same path that the script is served under below.
  shell_context.windows.at(0).url = "commands.html";
  // Every window gets the test page; only the main window's copy runs the calls.
  shell_context.serve_asset =
      e2e::serve_test_page(std::string(context->config.security.csp), "/commands.js", kPage, script);

  // The wrapper compares its own three names first and leaves all others to the program, so a
  // wrong name such as 'Get_settings' is judged by the real matching. The page awaits its calls,
  // so each branch has to answer: one that neither resolves nor rejects would stall the script at
  // that call.
  shell::AppBuilder builder = lib::app_builder([](shell::App& app, shell::Invocation call) {
        if (call.command == "probe_set_last") {
          // The page asks for last_dictation before and after this call. The test expects null
          // first and then exactly these two values, {"text":"probe text","at":1700000000}.
          app.state<dictation::Dictation>().last.set(dictation::LastDictation{"probe text", 1'700'000'000});
          // The answer goes out after the value is set, so the page's next last_dictation call
          // cannot come too early.
          call.resolve(nlohmann::json(nullptr));
        } else if (call.command == "probe_clipboard") {
          // copy_text answers null when it works, which says nothing about the clipboard's
          // content. Reading it back here lets the test compare the text itself.
          auto text = devices::clipboard_text();
          // A failed read is rejected with its own error, which the page files under "err" like
          // any other failure. After the huge copy the page replaces a successful answer by its
          // length, to keep 200000 characters out of the report.
          text ? call.resolve(nlohmann::json(text.value())) : call.reject(text.error());
        } else if (call.command == "probe_report") {
          // A copy, because the paused flag is added to it below. It arrives with two members from
          // the page: "out", with one entry for each named call, and "events", in the order
          // received.
          nlohmann::json report = call.args;
          {
            // The page gets only null from pause_hotkeys, so the flag is read from the program's
            // own state. The script's last pause call passes false, after several refused ones.
            auto& hotkeys = app.state<lib::Hotkeys>();
            // The slots are read under their mutex. The inner block ends the lock before the
            // report is printed and the app is told to exit.
            std::lock_guard lock(hotkeys.mutex);
            report["paused"] = hotkeys.slots.paused;
          }
          // The test cuts the report out between "REPORT " and the next line break, so the JSON
          // has to stay on one line. std::endl also flushes it before the exit below.
          std::cout << "REPORT " << shell::to_json_text(report) << std::endl;
          call.resolve(nlohmann::json(nullptr));
          // Exit code 0 is asked for only here, after the page's last call. A script that stops
          // early never gets this far and prints no report.
          app.exit(0);
        } else {
          // The call is handed over by move and must not be touched afterwards; from here the
          // program's handler owes the answer.
          lib::invoke_handler(app, std::move(call));
        }
      });
  // The context is moved away here, so its endpoints, window address and asset server have to be
  // set before this line. The program's own event handler is passed along, so run events are
  // handled by the same code as in the real program.
  return e2e::run_probe(builder, std::move(shell_context), &lib::on_run_event);
}
