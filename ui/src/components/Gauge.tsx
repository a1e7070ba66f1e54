import { type Tone, TEXT } from './tones';

const FILL: Record<string, string> = { green: 'bg-accent', amber: 'bg-caution', red: 'bg-danger' };

// A fatigue value from 0 to 1 as a whole percentage: green under 30, amber under 60, red above.
export function fatigue(value: number): { percent: number; tone: Tone } {
  const percent = Math.round(value * 100);
  return { percent, tone: percent < 30 ? 'green' : percent < 60 ? 'amber' : 'red' };
}

// A 3 rem track filled to the percentage, followed by the percentage, in the value's colour.
export function FatigueGauge(props: { value: number }) {
  const { percent, tone } = fatigue(props.value);
  return (
    <span class="inline-flex items-center gap-1.5">
      <span class="h-1.5 w-12 overflow-hidden rounded-full bg-line">
        <span class={`block h-full ${FILL[tone]}`} style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
      </span>
      <span class={`font-mono text-xs ${TEXT[tone]}`}>{percent}%</span>
    </span>
  );
}
