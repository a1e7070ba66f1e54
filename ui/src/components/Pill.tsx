import type { ComponentChildren } from 'preact';

import { categoryTone, type Palette } from '../categories';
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

// A category's word, in its tone of the palette.
export function CategoryBadge(props: { category: string; palette?: Palette }) {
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
