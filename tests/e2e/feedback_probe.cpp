// The program's feedback window on the real shell with the program's dispatcher and
// allow-list, but pages of its own: the main page opens the feedback window through
// `feedback_open`; the feedback page fetches the screenshot twice, asks to open the window
// again, and reports what it saw ("REPORT <json>"), with the colours of the first picture at
// three places in each fifth of its width (near its top left, in its middle, near its
// bottom right). The probe then runs until it is ended.
#include <iostream>

#include "apps/desktop/config/assets.hpp"
#include "apps/desktop/config/shell_context.hpp"
#include "apps/desktop/lib/commands.hpp"
#include "shell/app.hpp"
#include "tests/e2e/probe_page.hpp"
#include "shell/feedback_shot.hpp"

using namespace velmora;

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>feedback probe</title>
<script type="module" crossorigin src="/feedback_probe.js"></script>
</head><body>probe</body></html>)";

constexpr const char* kScript = R"(
const call = (cmd, args = {}) => window.webkit.messageHandlers.velmora.postMessage({ cmd, args });
const label = window.__velmora__.label;
const shot = async () => Array.from(atob((await call('feedback_screenshot')).base64), (c) => c.charCodeAt(0));
const header = (b) => {
  const u32 = (at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
  const i32 = (at) => u32(at) | 0;
  return { signature: String.fromCharCode(b[0], b[1]), size: u32(2), offset: u32(10), info: u32(14),
           width: i32(18), height: i32(22), planes: b[26] | (b[27] << 8), bits: b[28] | (b[29] << 8),
           compression: u32(30) };
};
// "rrggbbaa" of each place; rows run from the top down.
const samples = (b, h) => {
  const w = h.width, rows = -h.height, out = [];
  const hex = (v) => v.toString(16).padStart(2, '0');
  const at = (x, y) => {
    const p = h.offset + (y * w + x) * 4;
    return hex(b[p + 2]) + hex(b[p + 1]) + hex(b[p]) + hex(b[p + 3]);
  };
  for (let i = 0; i < 5; ++i) {
    const left = Math.floor((w * i) / 5), right = Math.floor((w * (i + 1)) / 5);
    out.push(at(left + 2, 2), at((left + right) >> 1, rows >> 1), at(right - 3, rows - 3));
  }
  return out;
};
(async () => {
  if (label === 'main') {
    await call('feedback_open');
    return;
  }
  const results = { label, inner: [window.innerWidth, window.innerHeight] };
  try {
    const first = await shot();
    results.first = { length: first.length, header: first.length >= 54 ? header(first) : null };
    if (first.length >= 54) results.first.samples = samples(first, results.first.header);
    const second = await shot();
    results.second = second.length;
    results.reopen = JSON.parse(await call('feedback_open'));
    await new Promise((r) => setTimeout(r, 300));
    results.afterReopen = (await shot()).length;
  } catch (e) {
    results.error = String(e && e.message);
  }
  await call('report', { results });
})();
)";

}  // namespace

int main() {
  auto [context, shell_context] = e2e::program_context("dev.brannock.mirel.feedbackprobe");
  shell_context.windows = {e2e::main_window("probe.html", "feedback probe", 300, 200)};
  shell_context.serve_asset =
      e2e::serve_test_page(std::string(context->config.security.csp), "/feedback_probe.js", kPage, kScript);

  shell::AppBuilder builder;
  builder.logging(log::Options{log::Level::info})
      .process()
      .manage(std::make_shared<shell::Shot>())
      .invoke_handler([](shell::App& app, shell::Invocation call) {
        if (call.command == "report") {
          e2e::report_results(call);
          return;
        }
        lib::invoke_handler(app, std::move(call));
      });
  return e2e::run_probe(builder, std::move(shell_context));
}
