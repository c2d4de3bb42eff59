import { afterEach, describe, expect, it, vi } from "vitest";
import { flush_feedback_queue, save_feedback_queue } from "../src/feedback/report";
import { NOTHING_LISTED, installFakeNative, json, defaultSettings, bytesAnswer } from "./fake-native";
import { button, byTestId, click, mountPage, text, unmountPage } from "./page";

vi.mock("../src/feedback/config", () => ({ FEEDBACK_ENDPOINT: "", FEEDBACK_API_KEY: "", feedback_available: false }));

afterEach(unmountPage);

describe("a build without the intake values", () => {
  it("does not flush the queue", async () => {
    const native = installFakeNative({ feedback_post: json("ok") });
    save_feedback_queue([{ id: "a" } as never]);
    await flush_feedback_queue();
    expect(native.calls).toEqual([]);
    expect(localStorage.getItem("mirel.feedbackQueue")).toBe('[{"id":"a"}]');
  });

  it("shows only the unavailable text in the settings section and the form", async () => {
    await mountPage("main", {
      get_settings: json(defaultSettings({ onboarded: true })),
      ...NOTHING_LISTED,
    });
    await click(byTestId("nav-feedback"));
    expect(byTestId("section-feedback")!.textContent!.trim()).toBe("Feedback is not available in this build.");
    unmountPage();
    await mountPage("feedback", { get_settings: json(defaultSettings()), screen_permission: json(true), feedback_screenshot: () => bytesAnswer([]) });
    expect(text()).toContain("Feedback is not available in this build.");
    expect(button("Send")).toBeNull();
  });
});
