// A chart of one value per labelled day: lines, or bars stacked from the first series up. It is
// built once when shown and then only given new data, so a refresh redraws without flicker, and
// it follows its panel's width.
import 'uplot/dist/uPlot.min.css';

import { useEffect, useRef } from 'preact/hooks';
import uPlot from 'uplot';

export interface ChartSeries {
  label: string;
  color: string;
  values: number[];
}

const AXIS = {
  stroke: '#6b7280',
  font: '11px Inter, ui-sans-serif, system-ui, sans-serif',
  grid: { stroke: '#1f2937', width: 1, dash: [3, 3] },
  ticks: { show: false },
};

// Bars are drawn as running totals, top segment first, so each lower series covers the part of
// the bar below its own total.
function drawn(kind: 'line' | 'bars', series: ChartSeries[]): ChartSeries[] {
  if (kind === 'line') return series;
  const totals = series.map((_, i) =>
    series[0].values.map((_, day) => series.slice(0, i + 1).reduce((sum, s) => sum + s.values[day], 0)),
  );
  return series.map((s, i) => ({ ...s, values: totals[i] })).reverse();
}

function dataOf(labels: string[], kind: 'line' | 'bars', series: ChartSeries[]): uPlot.AlignedData {
  return [labels.map((_, i) => i), ...drawn(kind, series).map((s) => s.values)];
}

export function Chart(props: { labels: string[]; series: ChartSeries[]; kind: 'line' | 'bars'; height: number }) {
  const box = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  // The axis and tooltip read the newest labels and values, not those of the first render.
  const latest = useRef(props);
  latest.current = props;

  useEffect(() => {
    const element = box.current!;
    const tip = document.createElement('div');
    tip.style.cssText =
      'position:absolute;display:none;pointer-events:none;z-index:10;white-space:pre;padding:6px 8px;' +
      'background:#111827;border:1px solid #374151;border-radius:8px;font-size:12px;color:#e5e7eb';
    const showTip = (u: uPlot) => {
      const day = u.cursor.idx;
      const { labels, series } = latest.current;
      if (day == null || labels[day] === undefined) {
        tip.style.display = 'none';
        return;
      }
      tip.textContent = [labels[day], ...series.map((s) => `${s.label}: ${s.values[day]}`)].join('\n');
      tip.style.display = 'block';
      tip.style.left = `${Math.min(u.cursor.left! + 12, u.over.clientWidth - tip.offsetWidth)}px`;
      tip.style.top = `${Math.max(0, u.cursor.top! - tip.offsetHeight - 8)}px`;
    };
    const { kind, labels, series, height } = latest.current;
    const paths = kind === 'line' ? uPlot.paths.spline!() : uPlot.paths.bars!({ size: [0.6, 48] });
    plot.current = new uPlot(
      {
        width: element.clientWidth,
        height,
        legend: { show: false },
        cursor: { points: { show: false } },
        scales: { x: { time: false, range: (_u, min, max) => [min - 0.5, max + 0.5] } },
        axes: [
          {
            ...AXIS,
            incrs: [1, 2, 5, 10, 20, 50, 100],
            values: (_u, splits) => splits.map((i) => latest.current.labels[i] ?? ''),
          },
          { ...AXIS, size: 56 },
        ],
        series: [
          {},
          ...drawn(kind, series).map((s) => ({
            label: s.label,
            stroke: s.color,
            fill: kind === 'bars' ? s.color : undefined,
            width: kind === 'line' ? 2 : 0,
            points: { show: false },
            paths,
          })),
        ],
        hooks: { setCursor: [showTip] },
      },
      dataOf(labels, kind, series),
      element,
    );
    plot.current.over.append(tip);
    const resize = new ResizeObserver(() => plot.current?.setSize({ width: element.clientWidth, height: latest.current.height }));
    resize.observe(element);
    return () => {
      resize.disconnect();
      plot.current?.destroy();
      plot.current = null;
    };
  }, []);

  useEffect(() => {
    plot.current?.setData(dataOf(props.labels, props.kind, props.series));
  }, [props.labels, props.series, props.kind]);

  return <div ref={box} class="w-full" />;
}
