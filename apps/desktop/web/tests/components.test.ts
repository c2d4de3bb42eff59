import { afterEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import { createI18n } from "vue-i18n";
import Switch from "../src/components/Switch.vue";
import Keycaps from "../src/components/Keycaps.vue";
import { MESSAGES } from "../src/messages";

let wrapper: ReturnType<typeof mount> | null = null;
afterEach(() => wrapper?.unmount());
const i18n = (locale: string) => createI18n({ legacy: false, locale, fallbackLocale: "en", messages: MESSAGES });

describe("Switch", () => {
  it("shows only the value it is given: a click asks for the opposite and moves nothing", async () => {
    wrapper = mount(Switch, { props: { id: "s", label: "Correct", modelValue: true } });
    const button = wrapper.find("button");
    expect(button.attributes()).toMatchObject({ role: "switch", type: "button", id: "s", "aria-checked": "true", "aria-label": "Correct" });
    await button.trigger("click");
    expect(wrapper.emitted("update:modelValue")).toEqual([[false]]);
    expect(button.attributes("aria-checked")).toBe("true");
    await wrapper.setProps({ modelValue: false });
    expect(button.attributes("aria-checked")).toBe("false");
  });
});

describe("Keycaps", () => {
  it.each([
    ["en", "Ctrl+Alt+Space", ["Ctrl", "Alt", "Space"]],
    ["nl", "Ctrl+Alt+Space", ["Ctrl", "Alt", "Spatie"]],
    ["en", "+", []],
  ])("in %s draws %s as %j, each named", (locale, shortcut, labels) => {
    wrapper = mount(Keycaps, { props: { shortcut, size: "lg" }, global: { plugins: [i18n(locale)] } });
    const caps = wrapper.findAll("kbd");
    expect(caps.map((k) => k.text())).toEqual(labels);
    expect(caps.map((k) => k.attributes("aria-label"))).toEqual(labels);
    if (caps.length) expect(caps[0].classes()).toContain("h-[44px]");
  });
});
