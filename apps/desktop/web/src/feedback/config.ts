// Supplied by the build's environment, never kept in the sources; a build without
// them has no feedback form.
export const FEEDBACK_ENDPOINT: string = import.meta.env.VITE_FEEDBACK_ENDPOINT ?? "";
export const FEEDBACK_API_KEY: string = import.meta.env.VITE_FEEDBACK_API_KEY ?? "";
export const feedback_available = FEEDBACK_ENDPOINT !== "" && FEEDBACK_API_KEY !== "";
