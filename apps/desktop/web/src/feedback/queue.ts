/** Posts the reports that could not be sent before; filled in with the report builder. */
export async function flush_feedback_queue(): Promise<void> {}
