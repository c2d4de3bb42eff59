// Pure pieces of the recording bar, kept apart from the view so they can be tested.
export const LEVEL_BAR_COUNT = 10;

export interface OverlayState {
  state: "hidden" | "listening" | "working" | "inserted" | "failed";
  elapsedMs?: number;
  level?: number | null;
  enter?: boolean;
  flipped?: boolean;
  words?: number;
  corrected?: boolean;
  reason?: string | null;
  code?: string;
}

export function nextLevels(levels: number[], state: OverlayState): number[] {
  if (state.state === "listening") return [...levels.slice(1), state.level ?? 0];
  if (state.state === "working") return levels;
  return new Array(LEVEL_BAR_COUNT).fill(0);
}

export function barHeight(level: number | null | undefined): number {
  const v = typeof level === "number" && Number.isFinite(level) && level > 0 ? level : 0;
  return 3 + Math.min(1, Math.sqrt(v) * 2.4) * 15;
}

export function timerText(elapsedMs: number): string {
  const s = Math.floor(elapsedMs / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function enterKey(flipped: boolean, enter: boolean): string {
  if (flipped) return enter ? "overlay.enterFlipped" : "overlay.noEnterFlipped";
  return enter ? "overlay.enterOn" : "overlay.enterOff";
}

export const FAILURE_CODES = ["noModel", "noMicrophone", "paste", "transcribe"];
