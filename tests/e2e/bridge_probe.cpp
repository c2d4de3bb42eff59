// A tiny program on the real shell and the program's real allow-list, serving its own test
// page under the program's content security policy. The page exercises the bridge and
// reports what it saw; the probe prints "REPORT <json>" and exits.
#include "shell/app.hpp"
#include "tests/e2e/probe_page.hpp"

using namespace velmora;

namespace {

// The inline script sets a flag that the module script reports back; under the content security
// policy it must stay unset. The module itself is loaded from /probe.js, the path main serves
// kScript under.
constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>probe</title>
<script>window.inlineRan = true;</script>
<script type="module" crossorigin src="/probe.js"></script>
</head><body>probe</body></html>)";

// Each attempt stores its answer, or "ERR " and the message, under its own name, so one failure
// does not stop the later steps. The order at the end matters: the dispatch function must be in
// place before emit_ping is called, because the event it receives triggers the report, and the
// report ends the program.
constexpr const char* kScript = R"(
const call = (cmd, args = {}) => window.webkit.messageHandlers.velmora.postMessage({ cmd, args });
const bytesOf = (answer) => {
  const text = atob(answer.base64);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
};
const results = {};
const attempt = async (name, fn) => {
  try { results[name] = await fn(); } catch (e) { results[name] = 'ERR ' + (e && e.message !== undefined ? e.message : e); }
};
(async () => {
  results.label = window.__velmora__ ? window.__velmora__.label : null;
  results.inlineRan = window.inlineRan === true;
  try { eval('1'); results.eval = 'ran'; } catch (e) { results.eval = 'blocked'; }
  await attempt('echo', async () => JSON.parse(await call('echo', { text: 'h\u00e9llo "quoted"' })));
  await attempt('fail', async () => { await call('fail_me'); return 'resolved'; });
  await attempt('bytes', async () => Array.from(bytesOf(await call('bytes'))));
  await attempt('big', async () => {
    const started = performance.now();
    const b = bytesOf(await call('big_bytes'));
    return { length: b.length, first: b[0], last: b[b.length - 1], ms: Math.round(performance.now() - started) };
  });
  await attempt('refused', async () => { await call('plugin:fs|read_text_file', { path: '/etc/passwd' }); return 'allowed'; });
  await attempt('listen', async () => JSON.parse(await call('plugin:event|listen', { event: 'ping' })));
  await attempt('unknown', async () => { await call('no_such_command'); return 'resolved'; });
  await attempt('odd', async () => { await call('plugin:event|listen\u0000x', { event: 'ping' }); return 'allowed'; });
  // A navigation away from the embedded page is refused: the page stays and goes on.
  window.location.href = 'http://127.0.0.1:9/elsewhere';
  await new Promise((r) => setTimeout(r, 300));
  results.stayed = window.location.href;
  window.__velmora_dispatch__ = (name, payload) => {
    results.event = { name, payload };
    call('report', { results });
  };
  await call('emit_ping');
})();
)";

}  // namespace

int main() {
  auto [context, shell_context] = e2e::program_context("dev.brannock.mirel.probe");
  shell_context.windows = {e2e::main_window("probe.html", "probe")};
  shell_context.serve_asset =
      e2e::serve_test_page(std::string(context->config.security.csp), "/probe.js", kPage, kScript);

  shell::AppBuilder builder;
  builder.process().invoke_handler([](shell::App& app, shell::Invocation call) {
    if (call.command == "echo") {
      call.resolve(call.args);
    } else if (call.command == "fail_me") {
      call.reject("it failed");
    } else if (call.command == "bytes") {
      // 250 does not fit in seven bits, so it shows whether the bytes survive their trip through
      // base64 unchanged.
      call.reply->resolve_bytes({1, 2, 250});
    } else if (call.command == "big_bytes") {
      // 4 MiB filled with 7 and marked 66 and 77 at its ends; the page reports the length and both
      // marks, which reveals an answer that was cut or shifted.
      std::vector<std::uint8_t> bytes(4 * 1024 * 1024, 7);
      bytes.front() = 66;
      bytes.back() = 77;
      call.reply->resolve_bytes(std::move(bytes));
    } else if (call.command == "emit_ping") {
      // The call is answered before the event goes out. The payload holds a closing script tag and
      // U+2028, characters that can break script text if they are inserted unescaped.
      call.resolve(nlohmann::json(nullptr));
      app.emit_to_all("ping", nlohmann::ordered_json{{"n", 1}, {"text", "</script>\u2028"}});
    } else if (call.command == "report") {
      // The results must be written before exit, as the test reads them from this program's
      // output.
      e2e::report_results(call);
      app.exit(0);
    } else {
      // Reached by the page's no_such_command call; the test compares this message word for word.
      call.reject("Command " + call.command + " not found");
    }
  });
  return e2e::run_probe(builder, std::move(shell_context));
}
