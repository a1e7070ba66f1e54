import type { ComponentChildren } from 'preact';

import { type Tone, TONES } from './tones';

// A small rounded label in one tone.
export function Pill(props: { tone: Tone; children: ComponentChildren; class?: string; title?: string }) {
  return (
    <span
      class={`inline-block rounded-full px-2 py-0.5 text-xs font-medium whitespace-nowrap ${TONES[props.tone]} ${props.class ?? ''}`}
      title={props.title}
    >
      {props.children}
    </span>
  );
}

// Category colours. The standard set colours every known category; the review screens (signals
// and trade history) colour four and show the rest grey; the dashboard's signal list has its own.
const CATEGORY_TONES = {
  standard: { weather: 'sky', political: 'purple', nhl: 'orange', nba: 'amber', mlb: 'red' },
  review: { weather: 'sky', political: 'purple', nhl: 'orange', nba: 'amber' },
  dashboard: { weather: 'sky', political: 'purple', mlb: 'red' },
} as const satisfies Record<string, Partial<Record<string, Tone>>>;

const CATEGORY_OTHER: Record<keyof typeof CATEGORY_TONES, Tone> = { standard: 'grey', review: 'grey', dashboard: 'orange' };

export function categoryTone(category: string, palette: keyof typeof CATEGORY_TONES = 'standard'): Tone {
  return (CATEGORY_TONES[palette] as Partial<Record<string, Tone>>)[category] ?? CATEGORY_OTHER[palette];
}

export function CategoryBadge(props: { category: string; palette?: keyof typeof CATEGORY_TONES }) {
  return <Pill tone={categoryTone(props.category, props.palette)}>{props.category}</Pill>;
}

// The side in upper case: green for yes, red for no.
export function SidePill(props: { side: string }) {
  return <Pill tone={props.side.toLowerCase() === 'yes' ? 'green' : 'red'}>{props.side.toUpperCase()}</Pill>;
}

// A status in the tone its table gives it, or in the fallback tone.
export function StatusPill(props: { status: string; tones: Record<string, Tone>; other: Tone }) {
  return <Pill tone={props.tones[props.status] ?? props.other}>{props.status}</Pill>;
}
