// The feedback intake, fixed when the page is built (the program's build settings hand the
// values to the page build); a build with either one empty has no feedback form.
declare const __FEEDBACK_ENDPOINT__: string;
declare const __FEEDBACK_API_KEY__: string;

export const FEEDBACK_ENDPOINT: string = __FEEDBACK_ENDPOINT__;
export const FEEDBACK_API_KEY: string = __FEEDBACK_API_KEY__;
export const feedback_available = FEEDBACK_ENDPOINT !== "" && FEEDBACK_API_KEY !== "";
