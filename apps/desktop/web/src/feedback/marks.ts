// Geometry of the editor's marks, apart from the canvas so it can be checked on its own.
export type EditorTool = "box" | "arrow" | "pen" | "text" | "blur" | "black" | "crop";
export const EDITOR_TOOLS: EditorTool[] = ["box", "arrow", "pen", "text", "blur", "black", "crop"];
export const MARK_COLOURS = ["#dc2626", "#d97706", "#2563eb"];
export const MIN_CROP = 16;

export interface EditorMark {
  tool: EditorTool;
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  color: string;
  points: [number, number][];
  text?: string;
}

export const stroke_width = (canvasWidth: number) => Math.max(3, Math.round(canvasWidth / 400));
export const text_size = (canvasWidth: number | null) =>
  Math.max(18, Math.round((canvasWidth ?? 1200) / 45));

/** A drag counts as a mark only once it moved more than 4 px; the pen's path in between does not count. */
export const keepsMark = (m: EditorMark) => Math.abs(m.x2 - m.x1) + Math.abs(m.y2 - m.y1) > 4;

export function markRect(m: EditorMark) {
  return {
    left: Math.min(m.x1, m.x2),
    top: Math.min(m.y1, m.y2),
    width: Math.abs(m.x2 - m.x1),
    height: Math.abs(m.y2 - m.y1),
  };
}

/** The part of a crop drag that lies on the canvas, or null when it is too small to keep. */
export function cropRect(m: EditorMark, canvasWidth: number, canvasHeight: number) {
  const left = Math.round(Math.max(0, Math.min(m.x1, m.x2)));
  const top = Math.round(Math.max(0, Math.min(m.y1, m.y2)));
  const width = Math.round(Math.min(canvasWidth, Math.max(m.x1, m.x2)) - left);
  const height = Math.round(Math.min(canvasHeight, Math.max(m.y1, m.y2)) - top);
  if (width < MIN_CROP || height < MIN_CROP) return null;
  return { left, top, width, height };
}

export function arrowHead(m: EditorMark, canvasWidth: number): [number, number][] {
  const a = Math.atan2(m.y2 - m.y1, m.x2 - m.x1);
  const len = 5 * stroke_width(canvasWidth);
  return [
    [m.x2, m.y2],
    [m.x2 + len * Math.cos(a + 0.85 * Math.PI), m.y2 + len * Math.sin(a + 0.85 * Math.PI)],
    [m.x2 + len * Math.cos(a - 0.85 * Math.PI), m.y2 + len * Math.sin(a - 0.85 * Math.PI)],
  ];
}

export const blurSize = (width: number, height: number) => ({
  width: Math.max(1, Math.round(width / 12)),
  height: Math.max(1, Math.round(height / 12)),
});

export function draw_mark(
  ctx: CanvasRenderingContext2D,
  canvas: HTMLCanvasElement,
  m: EditorMark,
  makeCanvas: () => HTMLCanvasElement,
): void {
  const { left, top, width, height } = markRect(m);
  const line = stroke_width(canvas.width);
  ctx.save();
  ctx.lineWidth = line;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.strokeStyle = m.color;
  ctx.fillStyle = m.color;
  switch (m.tool) {
    case "box":
      ctx.strokeRect(left, top, width, height);
      break;
    case "black":
      ctx.fillStyle = "#000";
      ctx.fillRect(left, top, width, height);
      break;
    case "blur": {
      if (width <= 2 || height <= 2) break;
      const size = blurSize(width, height);
      const small = makeCanvas();
      small.width = size.width;
      small.height = size.height;
      const sctx = small.getContext("2d");
      if (!sctx) break;
      sctx.imageSmoothingEnabled = true;
      sctx.drawImage(canvas, left, top, width, height, 0, 0, size.width, size.height);
      ctx.imageSmoothingEnabled = false;
      ctx.drawImage(small, 0, 0, size.width, size.height, left, top, width, height);
      ctx.imageSmoothingEnabled = true;
      break;
    }
    case "pen": {
      if (m.points.length === 0) break;
      ctx.beginPath();
      ctx.moveTo(m.points[0][0], m.points[0][1]);
      for (const [x, y] of m.points.slice(1)) ctx.lineTo(x, y);
      ctx.stroke();
      break;
    }
    case "arrow": {
      ctx.beginPath();
      ctx.moveTo(m.x1, m.y1);
      ctx.lineTo(m.x2, m.y2);
      ctx.stroke();
      const [p0, p1, p2] = arrowHead(m, canvas.width);
      ctx.beginPath();
      ctx.moveTo(p0[0], p0[1]);
      ctx.lineTo(p1[0], p1[1]);
      ctx.lineTo(p2[0], p2[1]);
      ctx.closePath();
      ctx.fill();
      break;
    }
    case "crop": {
      ctx.fillStyle = "rgba(0, 0, 0, 0.5)";
      ctx.beginPath();
      ctx.rect(0, 0, canvas.width, canvas.height);
      ctx.rect(left, top, width, height);
      ctx.fill("evenodd");
      ctx.strokeStyle = "#fff";
      ctx.setLineDash([3 * line, 2 * line]);
      ctx.strokeRect(left, top, width, height);
      ctx.setLineDash([]);
      break;
    }
    case "text": {
      if (!m.text) break;
      const size = text_size(canvas.width);
      ctx.font = `600 ${size}px Inter, system-ui, sans-serif`;
      ctx.textBaseline = "top";
      ctx.strokeStyle = "#fff";
      ctx.lineWidth = Math.max(3, size / 6);
      ctx.strokeText(m.text, m.x1, m.y1);
      ctx.fillStyle = m.color;
      ctx.fillText(m.text, m.x1, m.y1);
      break;
    }
  }
  ctx.restore();
}
