// A chart of one value per labelled day, drawn on a canvas: a smooth line, or bars stacked from
// the first series up. The canvas stays in place across refreshes and is only redrawn, so new
// data never flickers, and it follows its panel's width.
import { useEffect, useRef } from 'preact/hooks';

export interface ChartSeries {
  label: string;
  // A CSS colour; a palette colour is written as its variable, var(--color-…).
  color: string;
  values: number[];
}

interface Props {
  labels: string[];
  series: ChartSeries[];
  kind: 'line' | 'bars';
  height: number;
}

const GRID = 'var(--color-chart-grid)';
const AXIS_TEXT = 'var(--color-chart-axis)';
const FONT = '11px Inter, ui-sans-serif, system-ui, sans-serif';
const PAD = { left: 52, right: 12, top: 10, bottom: 24 };

// Round steps of 1, 2 or 5 × 10ⁿ that cover [low, high] in about four intervals.
export function ticks(low: number, high: number): number[] {
  if (low === high) high = low + 1;
  const rough = (high - low) / 4;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough)!;
  const first = Math.floor(low / step) * step;
  const out: number[] = [];
  for (let v = first; v < high + step; v += step) out.push(Math.round(v / step) * step);
  return out;
}

// Running totals of stacked series, lowest series first.
export function stacked(series: ChartSeries[]): number[][] {
  let below = series[0]?.values.map(() => 0) ?? [];
  return series.map((s) => (below = below.map((b, day) => b + s.values[day])));
}

// A canvas takes no CSS variables: a colour written as var(--name) is read from the page's style.
export function canvasColour(element: Element, colour: string): string {
  const variable = /^var\((--[\w-]+)\)$/.exec(colour.trim())?.[1];
  return variable ? getComputedStyle(element).getPropertyValue(variable).trim() : colour;
}

function draw(canvas: HTMLCanvasElement, props: Props) {
  const context = canvas.getContext('2d');
  const width = canvas.parentElement!.clientWidth;
  if (!context || width === 0) return;
  const ratio = window.devicePixelRatio || 1;
  canvas.width = width * ratio;
  canvas.height = props.height * ratio;
  canvas.style.width = `${width}px`;
  canvas.style.height = `${props.height}px`;
  context.setTransform(ratio, 0, 0, ratio, 0, 0);

  const { labels, series, kind } = props;
  const tops = kind === 'bars' ? stacked(series) : series.map((s) => s.values);
  const all = tops.flat();
  const steps = ticks(Math.min(0, ...all), Math.max(0, ...all));
  const [low, high] = [steps[0], steps[steps.length - 1]];
  const plotWidth = width - PAD.left - PAD.right;
  const plotHeight = props.height - PAD.top - PAD.bottom;
  const slot = plotWidth / Math.max(labels.length, 1);
  const x = (day: number) => PAD.left + slot * (day + 0.5);
  const y = (v: number) => PAD.top + plotHeight * (1 - (v - low) / (high - low));

  context.font = FONT;
  context.fillStyle = canvasColour(canvas, AXIS_TEXT);
  context.strokeStyle = canvasColour(canvas, GRID);
  context.lineWidth = 1;
  context.setLineDash([3, 3]);
  context.textAlign = 'right';
  context.textBaseline = 'middle';
  for (const v of steps) {
    context.beginPath();
    context.moveTo(PAD.left, y(v));
    context.lineTo(width - PAD.right, y(v));
    context.stroke();
    context.fillText(String(v), PAD.left - 8, y(v));
  }
  // Day labels, thinned so that they never overlap.
  const every = Math.ceil(labels.length / Math.max(1, Math.floor(plotWidth / 48)));
  context.textAlign = 'center';
  context.textBaseline = 'top';
  labels.forEach((label, day) => {
    if (day % every) return;
    context.beginPath();
    context.moveTo(x(day), PAD.top);
    context.lineTo(x(day), PAD.top + plotHeight);
    context.stroke();
    context.fillText(label, x(day), PAD.top + plotHeight + 6);
  });
  context.setLineDash([]);

  if (kind === 'bars') {
    const bar = Math.min(slot * 0.6, 48);
    tops.forEach((top, i) => {
      context.fillStyle = canvasColour(canvas, series[i].color);
      top.forEach((v, day) => {
        const base = i ? tops[i - 1][day] : 0;
        context.fillRect(x(day) - bar / 2, y(v), bar, y(base) - y(v));
      });
    });
    return;
  }
  // A smooth line through every point (cardinal spline, kept between neighbouring values).
  for (const s of series) {
    const points = s.values.map((v, day) => [x(day), y(v)]);
    context.strokeStyle = canvasColour(canvas, s.color);
    context.lineWidth = 2;
    context.beginPath();
    points.forEach(([px, py], i) => {
      if (i === 0) return context.moveTo(px, py);
      const [p0, p1, p2] = [points[i - 2] ?? points[i - 1], points[i - 1], points[i + 1] ?? [px, py]];
      context.bezierCurveTo(
        p1[0] + (px - p0[0]) / 6,
        p1[1] + (py - p0[1]) / 6,
        px - (p2[0] - p1[0]) / 6,
        py - (p2[1] - p1[1]) / 6,
        px,
        py,
      );
    });
    context.stroke();
  }
}

export function Chart(props: Props) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const tip = useRef<HTMLDivElement>(null);
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const redraw = () => draw(canvas.current!, latest.current);
    const resize = new ResizeObserver(redraw);
    resize.observe(canvas.current!.parentElement!);
    return () => resize.disconnect();
  }, []);
  useEffect(() => draw(canvas.current!, props), [props.labels, props.series, props.kind, props.height]);

  // The day under the pointer, with every series' value for it.
  const hover = (event: MouseEvent) => {
    const { labels, series } = latest.current;
    const box = canvas.current!.getBoundingClientRect();
    const slot = (box.width - PAD.left - PAD.right) / Math.max(labels.length, 1);
    const day = Math.floor((event.clientX - box.left - PAD.left) / slot);
    const element = tip.current!;
    if (day < 0 || day >= labels.length) return void (element.style.display = 'none');
    element.textContent = [labels[day], ...series.map((s) => `${s.label}: ${s.values[day]}`)].join('\n');
    element.style.display = 'block';
    element.style.left = `${Math.min(event.clientX - box.left + 12, box.width - element.offsetWidth)}px`;
    element.style.top = `${Math.max(0, event.clientY - box.top - element.offsetHeight - 8)}px`;
  };

  return (
    <div class="relative w-full">
      <canvas
        ref={canvas}
        role="img"
        aria-label={props.series.map((s) => s.label).join(', ')}
        onMouseMove={hover}
        onMouseLeave={() => (tip.current!.style.display = 'none')}
      />
      <div
        ref={tip}
        class="pointer-events-none absolute z-10 hidden rounded-lg border border-chart-tip-line bg-chart-tip px-2 py-1.5 text-xs whitespace-pre text-ink"
      />
    </div>
  );
}
