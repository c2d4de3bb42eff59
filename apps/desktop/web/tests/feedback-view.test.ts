import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { format_file_size } from "../src/feedback/files";
import { load_feedback_queue } from "../src/feedback/report";
import { defaultSettings, deferred, fail, json, type Answer, bytesAnswer } from "./fake-native";
import { button, byTestId, click, mountPage, text, unmountPage } from "./page";
import { settle, stubCanvas } from "./canvas-stub";

// Pictures are re-encoded by canvas code that jsdom lacks; a stand-in names what it got.
vi.mock("../src/feedback/picture", async (original) => {
  const real = await original<typeof import("../src/feedback/picture")>();
  return {
    ...real,
    prepare_picture: vi.fn(async (url: string) => {
      if (url.includes("YnJva2Vu")) throw new Error("image failed to load");
      const data = btoa(`jpeg of ${url.slice(5, 20)}`);
      return { type: "image/jpeg", url: `data:image/jpeg;base64,${data}`, data, bytes: real.base64_byte_size(data) };
    }),
  };
});

beforeEach(() => {
  localStorage.clear();
  if (!("setPointerCapture" in HTMLElement.prototype)) Object.assign(HTMLElement.prototype, { setPointerCapture() {} });
});
afterEach(() => {
  unmountPage();
  vi.useRealTimers();
});

const BMP = [66, 77, 1, 2, 3];
function feedbackWindow(answers: Record<string, Answer> = {}) {
  return mountPage("feedback", {
    get_settings: json(defaultSettings()),
    screen_permission: json(true),
    feedback_screenshot: () => bytesAnswer(BMP),
    system_info: json("linux (x86_64)"),
    feedback_post: json("ok"),
    open_permission: fail("unknown permission"),
    "plugin:window|close": json(null),
    ...answers,
  });
}
const tiles = () => [...document.querySelectorAll('[data-testid="file-tile"]')].map((t) => t.textContent!.replace(/\s+/g, " ").trim());
async function pick(files: File[]) {
  const input = byTestId<HTMLInputElement>("file-picker")!;
  Object.defineProperty(input, "files", { value: files, configurable: true });
  input.dispatchEvent(new Event("change"));
  await settle();
  await flushPromises();
}
async function type(id: string, value: string) {
  const el = document.querySelector<HTMLInputElement>(`#${id}`)!;
  el.value = value;
  el.dispatchEvent(new Event("input"));
  await flushPromises();
}
async function send() {
  document.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
  await settle();
  await flushPromises();
}
const posted = (native: Awaited<ReturnType<typeof feedbackWindow>>) =>
  native.calls.filter((c) => c.cmd === "feedback_post").map((c) => JSON.parse(c.args.body as string));
const file = (name: string, type: string, bytes: number) => new File([new Uint8Array(bytes)], name, { type });

describe("format_file_size", () => {
  it.each([
    [0, "1 KB"], [1536, "2 KB"], [1048575, "1024 KB"], [1048576, "1.0 MB"], [2097152, "2.0 MB"], [3250000, "3.1 MB"],
  ])("%d bytes read %s", (bytes, shown) => expect(format_file_size(bytes)).toBe(shown));
});

describe("Feedback view", () => {
  it("loads settings, permission and screenshot in turn, selects the screenshot and focuses the description", async () => {
    stubCanvas();
    const native = await feedbackWindow({ get_settings: json(defaultSettings({ uiLanguage: "nl" })) });
    await settle();
    expect(native.calls.map((c) => c.cmd)).toEqual(["get_settings", "screen_permission", "feedback_screenshot"]);
    expect(tiles()[0]).toContain("Schermafbeelding");
    expect(byTestId("editor")).not.toBeNull();
    expect(document.activeElement?.id).toBe("fb-desc");
  });

  it("without a screenshot shows the empty panel, and the screen block when not allowed", async () => {
    const native = await feedbackWindow({ feedback_screenshot: () => bytesAnswer([]), screen_permission: json(false) });
    expect(tiles()).toEqual([]);
    expect(byTestId("empty-panel")!.textContent).toContain("No screenshot");
    await click(button("Open Screen Recording settings"));
    expect(native.calls.at(-1)!.args).toEqual({ kind: "screen" });
  });

  it("takes two of four picked files beside the screenshot, then refuses, and hides Add file", async () => {
    stubCanvas();
    await feedbackWindow();
    await pick([file("a.txt", "text/plain", 10), file("b.log", "", 2000), file("c.txt", "text/plain", 10), file("d.txt", "text/plain", 10)]);
    expect(tiles().length).toBe(3);
    expect(tiles()[2]).toContain("b.log");
    expect(tiles()[2]).toContain("2 KB");
    expect(byTestId("files-error")!.textContent).toBe("At most 3 files can be sent.");
    expect(button("Add file")).toBeNull();
  });

  it("refuses a large document, re-encodes a large picture, and names an unreadable picture", async () => {
    await feedbackWindow({ feedback_screenshot: () => bytesAnswer([]) });
    await pick([file("report.pdf", "application/pdf", 3_000_000)]);
    expect(byTestId("files-error")!.textContent).toBe("report.pdf is larger than 2 MB.");
    expect(tiles()).toEqual([]);
    await pick([file("photo.png", "image/png", 3_000_000)]);
    expect(byTestId("files-error")).toBeNull();
    expect(tiles()[0]).toContain("photo.png");
    await pick([new File(["broken"], "bad.png", { type: "image/png" })]);
    expect(byTestId("files-error")!.textContent).toBe("bad.png could not be read.");
  });

  it("sends the report with the screenshot, the attachments in order and the build's intake", async () => {
    stubCanvas();
    const native = await feedbackWindow();
    await pick([file("notes.txt", "text/plain", 3)]);
    expect(button("Send")!.disabled).toBe(true);
    await type("fb-desc", "  The bar   stays up  ");
    await send();
    const [report] = posted(native);
    expect(report.screenshot).toMatch(/^data:image\/jpeg;base64,/);
    expect(report.attachments).toEqual([{ name: "notes.txt", type: "text/plain", data: "AAAA" }]);
    expect(report.title).toBe("The bar stays up");
    expect(report.diagnostics).toEqual({ app: "mirel 0.1.2", os: "linux (x86_64)" });
    expect(byTestId("done-panel")!.textContent).toContain("Sent, thank you!");
  });

  it("removing the screenshot sends null, and the other pictures go as attachments", async () => {
    const native = await feedbackWindow({ feedback_screenshot: () => bytesAnswer([255, 216, 255]) });
    await pick([file("photo.png", "image/png", 100)]);
    await click(button("Remove Screenshot"));
    await type("fb-title", "Look");
    await send();
    const [report] = posted(native);
    expect(report.screenshot).toBeNull();
    expect(report.attachments.map((a: { name: string; type: string }) => [a.name, a.type])).toEqual([["photo.png", "image/jpeg"]]);
  });

  it("waits for the editor's last encode before sending", async () => {
    const { drawn } = stubCanvas({ width: 1024, height: 512 });
    const native = await feedbackWindow();
    await settle();
    const canvas = document.querySelector("canvas")!;
    const at = (type: string, x: number, y: number) => {
      const event = new MouseEvent(type, { clientX: x, clientY: y, bubbles: true });
      Object.defineProperty(event, "pointerId", { value: 1 });
      canvas.dispatchEvent(event);
    };
    at("pointerdown", 10, 10);
    at("pointermove", 200, 100);
    at("pointerup", 200, 100);
    await type("fb-desc", "edited");
    document.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await settle();
    await flushPromises();
    const [report] = posted(native);
    expect(atob(report.screenshot.split(",")[1])).toMatch(/^1024x512#\d+$/);
    expect(drawn.some((d) => d.call[0] === "strokeRect")).toBe(true);
  });

  it("an edit still encoding lands on the picture it was made on, not the newly selected one", async () => {
    stubCanvas({ width: 1024, height: 512 });
    await feedbackWindow();
    await pick([file("second.png", "image/png", 10)]);
    await settle();
    const thumbs = () => [...document.querySelectorAll<HTMLImageElement>('[data-testid="file-tile"] img')].map((i) => i.getAttribute("src")!);
    const before = thumbs();
    const canvas = document.querySelector("canvas")!;
    for (const [type, x] of [["pointerdown", 10], ["pointermove", 300], ["pointerup", 300]] as const) {
      const event = new MouseEvent(type, { clientX: x, clientY: x, bubbles: true });
      Object.defineProperty(event, "pointerId", { value: 1 });
      canvas.dispatchEvent(event);
    }
    await click(document.querySelectorAll<HTMLButtonElement>('[data-testid="file-tile"] button[aria-pressed]')[1]);
    await settle();
    const after = thumbs();
    expect(after[0]).not.toBe(before[0]);
    expect(atob(after[0].split(",")[1])).toMatch(/^1024x512#/);
    expect(after[1]).toBe(before[1]);
  });

  it("queues a report the intake refused; Escape is ignored while sending and closes afterwards", async () => {
    const post = deferred();
    const native = await feedbackWindow({ feedback_screenshot: () => bytesAnswer([]), feedback_post: post.answer });
    await type("fb-title", "Crash");
    document.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await flushPromises();
    expect(button("Sending…")).not.toBeNull();
    expect(button("Cancel")).toBeNull();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(native.calls.some((c) => c.cmd === "plugin:window|close")).toBe(false);
    post.reject(new Error("feedback: connection refused"));
    await settle();
    expect(text()).toContain("Not sent yet");
    expect(load_feedback_queue().map((r) => r.title)).toEqual(["Crash"]);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    expect(native.calls.some((c) => c.cmd === "plugin:window|close")).toBe(true);
  });

  it("closes by itself 3000 ms after a sent report", async () => {
    vi.useFakeTimers();
    const native = await feedbackWindow({ feedback_screenshot: () => bytesAnswer([]) });
    await vi.advanceTimersByTimeAsync(0);
    await type("fb-title", "Thanks");
    document.querySelector("form")!.dispatchEvent(new Event("submit", { cancelable: true }));
    await vi.advanceTimersByTimeAsync(2999);
    const closes = () => native.calls.filter((c) => c.cmd === "plugin:window|close").length;
    expect(closes()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(closes()).toBe(1);
  });

  it("keeps the drag tint while the pointer moves over the view and drops it when the pointer leaves the window", async () => {
    await feedbackWindow({ feedback_screenshot: () => bytesAnswer([]) });
    const tinted = () => document.querySelector("section")!.classList.contains("bg-acc-soft");
    const drag = async (type: string, target: Element) => {
      target.dispatchEvent(new Event(type, { bubbles: true, cancelable: true }));
      await flushPromises();
    };
    const panel = byTestId("empty-panel")!;
    const form = document.querySelector("form")!;
    await drag("dragenter", panel);
    await drag("dragover", panel);
    expect(tinted()).toBe(true);
    // From one child to the next: the new one is entered before the old one is left.
    await drag("dragenter", form);
    await drag("dragleave", panel);
    expect(tinted()).toBe(true);
    // Out of the window: the last leave comes from a child, never from the view itself.
    await drag("dragleave", form);
    expect(tinted()).toBe(false);
    await drag("dragenter", panel);
    await drag("drop", panel);
    expect(tinted()).toBe(false);
    await drag("dragenter", form);
    expect(tinted()).toBe(true);
  });

  it("paste, drop and pick arriving together still keep to three entries", async () => {
    stubCanvas();
    await feedbackWindow();
    await settle();
    const paste = new Event("paste", { cancelable: true }) as ClipboardEvent;
    Object.defineProperty(paste, "clipboardData", { value: { files: [file("a.txt", "text/plain", 5)] } });
    const drop = new Event("drop", { bubbles: true, cancelable: true }) as DragEvent;
    Object.defineProperty(drop, "dataTransfer", { value: { files: [file("b.txt", "text/plain", 5)] } });
    const input = byTestId<HTMLInputElement>("file-picker")!;
    Object.defineProperty(input, "files", { value: [file("c.txt", "text/plain", 5), file("d.png", "image/png", 5)], configurable: true });
    window.dispatchEvent(paste);
    document.querySelector("main")!.dispatchEvent(drop);
    input.dispatchEvent(new Event("change"));
    await settle();
    await flushPromises();
    expect(tiles().length).toBe(3);
    expect(tiles()[1]).toContain("a.txt");
    expect(tiles()[2]).toContain("b.txt");
    expect(byTestId("files-error")!.textContent).toBe("At most 3 files can be sent.");
  });

  it("sends with the app version alone when the system gives no answer, and never falls back to the form", async () => {
    const native = await feedbackWindow({ feedback_screenshot: () => bytesAnswer([]), system_info: fail("no answer") });
    await type("fb-title", "Broken");
    await send();
    const [report] = posted(native);
    expect(report.diagnostics).toEqual({ app: "mirel 0.1.2", os: "" });
    expect(byTestId("done-panel")!.textContent).toContain("Sent, thank you!");
    expect(button("Send")!.disabled).toBe(true);
  });

  it("adds pasted files but leaves a text paste alone", async () => {
    await feedbackWindow({ feedback_screenshot: () => bytesAnswer([]) });
    const withText = new Event("paste", { cancelable: true }) as ClipboardEvent;
    Object.defineProperty(withText, "clipboardData", { value: { files: [] } });
    window.dispatchEvent(withText);
    expect(withText.defaultPrevented).toBe(false);
    const withFile = new Event("paste", { cancelable: true }) as ClipboardEvent;
    Object.defineProperty(withFile, "clipboardData", { value: { files: [file("log.txt", "text/plain", 5)] } });
    window.dispatchEvent(withFile);
    expect(withFile.defaultPrevented).toBe(true);
    await settle();
    expect(tiles()[0]).toContain("log.txt");
  });
});
