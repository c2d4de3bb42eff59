import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  FEEDBACK_QUEUE_KEY,
  build_feedback_report,
  feedback_title,
  flush_feedback_queue,
  load_feedback_queue,
  newFeedbackForm,
  save_feedback_queue,
  send_or_queue_feedback,
  type FeedbackReport,
} from "../src/feedback/report";
import { deferred, fail, installFakeNative, json } from "./fake-native";

beforeEach(() => localStorage.clear());
afterEach(() => {
  delete window.webkit;
});

const report = (id: string, over: Partial<FeedbackReport> = {}): FeedbackReport => ({
  id, createdAt: "2026-12-16T06:00:00.000Z", title: "t", description: "d", category: "bug", severity: 2,
  email: "", diagnostics: {}, screenshot: "data:image/jpeg;base64,AAAA",
  attachments: [{ name: "a.txt", type: "text/plain", data: "QQ==" }], ...over,
});

describe("feedback_title", () => {
  it.each([
    ["a given title, trimmed", "  Crash on start  ", "x", "Crash on start"],
    ["a long title cut to 300", "y".repeat(350), "", "y".repeat(300)],
    ["ten words of description", "", "one two three four five six  seven eight nine ten", "one two three four five six seven eight…"],
    ["eight words, runs of blanks reduced", "  ", " a  b\tc d e f g h ", "a b c d e f g h"],
    ["nothing at all", " ", "   ", ""],
  ])("%s", (_name, title, description, expected) => {
    expect(feedback_title({ title, description })).toBe(expected);
  });
});

describe("build_feedback_report", () => {
  it("lays out the keys in order with diagnostics from the native side", async () => {
    const native = installFakeNative({ system_info: json("linux (x86_64)") });
    const form = { ...newFeedbackForm(), description: " It broke ", email: " me@example.org ", category: "idea" as const };
    const built = await build_feedback_report(form, null, [], new Date(Date.UTC(2026, 11, 16, 6, 5, 4, 3)));
    expect(Object.keys(built)).toEqual(["id", "createdAt", "title", "description", "category", "severity", "email", "diagnostics", "screenshot", "attachments"]);
    expect(built).toMatchObject({
      createdAt: "2026-12-16T06:05:04.003Z", title: "It broke", description: "It broke", category: "idea",
      severity: 1, email: "me@example.org", diagnostics: { app: "mirel 0.1.2", os: "linux (x86_64)" },
      screenshot: null, attachments: [],
    });
    expect(built.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(native.calls.map((c) => c.cmd)).toEqual(["system_info"]);
  });

  it("keeps the app version when the system answer fails", async () => {
    installFakeNative({ system_info: fail("no answer") });
    const built = await build_feedback_report({ ...newFeedbackForm(), description: "x" }, null, []);
    expect(built.diagnostics).toEqual({ app: "mirel 0.1.2", os: "" });
  });

  it("sends an empty diagnostics object, without asking, when the box is unticked", async () => {
    const native = installFakeNative({});
    const built = await build_feedback_report({ ...newFeedbackForm(), description: "x", includeDiagnostics: false }, null, []);
    expect(built.diagnostics).toEqual({});
    expect(built.severity).toBe(2);
    expect(native.calls).toEqual([]);
  });
});

describe("the offline queue", () => {
  it("reads unreadable or missing text as empty, leaving it in place", () => {
    expect(load_feedback_queue()).toEqual([]);
    localStorage.setItem(FEEDBACK_QUEUE_KEY, "{not json");
    expect(load_feedback_queue()).toEqual([]);
    expect(localStorage.getItem(FEEDBACK_QUEUE_KEY)).toBe("{not json");
  });

  it("drops the pictures of every report when the quota refuses the write", () => {
    const original = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key: string, value: string) {
      if (value.includes("base64")) throw new DOMException("full", "QuotaExceededError");
      return original.call(this, key, value);
    };
    try {
      save_feedback_queue([report("a"), report("b")]);
    } finally {
      Storage.prototype.setItem = original;
    }
    expect(load_feedback_queue().map((r) => [r.id, r.screenshot, r.attachments])).toEqual([["a", null, []], ["b", null, []]]);
  });

  it("queues a report whose post fails, replacing one with the same id", async () => {
    installFakeNative({ feedback_post: fail("feedback: connection refused") });
    save_feedback_queue([report("x", { title: "old" }), report("y")]);
    expect(await send_or_queue_feedback(report("x", { title: "new" }))).toBe("queued");
    expect(load_feedback_queue().map((r) => [r.id, r.title])).toEqual([["y", "t"], ["x", "new"]]);
  });

  it("posts with the build's intake values and the report as JSON text", async () => {
    const native = installFakeNative({ feedback_post: json("ok") });
    expect(await send_or_queue_feedback(report("x"))).toBe("sent");
    expect(native.calls[0].args).toEqual({
      endpoint: "http://127.0.0.1:9/webhook/mirel-feedback",
      apiKey: "test-key-0123456789abcdefghijklmnopqrstuvwxy",
      body: JSON.stringify(report("x")),
    });
    expect(load_feedback_queue()).toEqual([]);
  });

  it("flushes one at a time, keeps the failures, and writes [] when all went", async () => {
    const order: string[] = [];
    let refuse = new Set(["b"]);
    installFakeNative({
      feedback_post: (args) => {
        const id = JSON.parse(args.body as string).id;
        order.push(id);
        if (refuse.has(id)) throw new Error("feedback: 503");
        return JSON.stringify("ok");
      },
    });
    save_feedback_queue([report("a"), report("b"), report("c")]);
    await flush_feedback_queue();
    expect(order).toEqual(["a", "b", "c"]);
    expect(load_feedback_queue().map((r) => r.id)).toEqual(["b"]);
    refuse = new Set();
    await flush_feedback_queue();
    expect(localStorage.getItem(FEEDBACK_QUEUE_KEY)).toBe("[]");
  });

  it("keeps a report queued by another window while the flush runs", async () => {
    const post = deferred();
    installFakeNative({ feedback_post: post.answer });
    save_feedback_queue([report("a")]);
    const flushing = flush_feedback_queue();
    save_feedback_queue([...load_feedback_queue(), report("late")]);
    post.reject(new Error("feedback: offline"));
    await flushing;
    expect(load_feedback_queue().map((r) => r.id)).toEqual(["a", "late"]);
  });

  it("overwrites an unreadable queue on the next flush", async () => {
    installFakeNative({});
    localStorage.setItem(FEEDBACK_QUEUE_KEY, "garbage");
    await flush_feedback_queue();
    expect(localStorage.getItem(FEEDBACK_QUEUE_KEY)).toBe("[]");
  });
});
