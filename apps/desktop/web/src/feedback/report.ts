import { invoke } from "../bridge";
import { FEEDBACK_API_KEY, FEEDBACK_ENDPOINT, feedback_available } from "./config";

export type FeedbackCategory = "bug" | "idea" | "question";
export const FEEDBACK_CATEGORIES: FeedbackCategory[] = ["bug", "idea", "question"];

export interface FeedbackForm {
  title: string;
  description: string;
  category: FeedbackCategory;
  email: string;
  includeDiagnostics: boolean;
}

export interface FeedbackAttachment {
  name: string;
  type: string;
  data: string;
}

export interface FeedbackReport {
  id: string;
  createdAt: string;
  title: string;
  description: string;
  category: FeedbackCategory;
  severity: number;
  email: string;
  diagnostics: { app: string; os: string } | Record<string, never>;
  screenshot: string | null;
  attachments: FeedbackAttachment[];
}

export const FEEDBACK_QUEUE_KEY = "mirel.feedbackQueue";
export const FEEDBACK_APP = "mirel 0.1.2";
const MAX_TITLE = 300;
const TITLE_WORDS = 8;

export function newFeedbackForm(): FeedbackForm {
  return { title: "", description: "", category: "bug", email: "", includeDiagnostics: true };
}

/** A version 4 UUID; works outside secure contexts too, where randomUUID is missing. */
export function uuidV4(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function feedback_title(form: Pick<FeedbackForm, "title" | "description">): string {
  const title = form.title.trim();
  if (title !== "") return title.slice(0, MAX_TITLE);
  const words = form.description.trim().split(/\s+/).filter((w) => w !== "");
  const head = words.slice(0, TITLE_WORDS).join(" ");
  return words.length > TITLE_WORDS ? `${head}…` : head;
}

export async function build_feedback_report(
  form: FeedbackForm,
  screenshot: string | null,
  attachments: FeedbackAttachment[],
  now: Date = new Date(),
): Promise<FeedbackReport> {
  // Without an answer about the system the report still goes, with the app version alone.
  const diagnostics: FeedbackReport["diagnostics"] = form.includeDiagnostics
    ? { app: FEEDBACK_APP, os: await invoke<string>("system_info").catch(() => "") }
    : {};
  return {
    id: uuidV4(),
    createdAt: now.toISOString(),
    title: feedback_title(form),
    description: form.description.trim(),
    category: form.category,
    severity: form.category === "bug" ? 2 : 1,
    email: form.email.trim(),
    diagnostics,
    screenshot,
    attachments,
  };
}

export function load_feedback_queue(): FeedbackReport[] {
  try {
    const parsed = JSON.parse(localStorage.getItem(FEEDBACK_QUEUE_KEY) ?? "[]");
    return Array.isArray(parsed) ? parsed : [];
  } catch {
    return [];
  }
}

export function save_feedback_queue(reports: FeedbackReport[]): void {
  try {
    localStorage.setItem(FEEDBACK_QUEUE_KEY, JSON.stringify(reports));
    return;
  } catch {
    // Over the quota: keep the words, drop every picture.
  }
  try {
    const light = reports.map((r) => ({ ...r, screenshot: null, attachments: [] }));
    localStorage.setItem(FEEDBACK_QUEUE_KEY, JSON.stringify(light));
  } catch {
    // The stored queue stays as it was.
  }
}

export async function post_feedback(report: FeedbackReport): Promise<void> {
  await invoke("feedback_post", {
    endpoint: FEEDBACK_ENDPOINT,
    apiKey: FEEDBACK_API_KEY,
    body: JSON.stringify(report),
  });
}

export async function send_or_queue_feedback(report: FeedbackReport): Promise<"sent" | "queued"> {
  try {
    await post_feedback(report);
    return "sent";
  } catch {
    const queue = load_feedback_queue().filter((r) => r.id !== report.id);
    save_feedback_queue([...queue, report]);
    return "queued";
  }
}

/**
 * Posts the queued reports one at a time and keeps the ones that failed. The feedback
 * window may queue a report meanwhile, so the queue is read again before writing back.
 */
export async function flush_feedback_queue(): Promise<void> {
  if (!feedback_available) return;
  const queued = load_feedback_queue();
  const seen = new Set(queued.map((r) => r.id));
  const failed: FeedbackReport[] = [];
  for (const report of queued) {
    try {
      await post_feedback(report);
    } catch {
      failed.push(report);
    }
  }
  const added = load_feedback_queue().filter((r) => !seen.has(r.id));
  save_feedback_queue([...failed, ...added]);
}
