import type { ComponentChildren } from 'preact';

import { type Tone, TEXT } from './tones';

// The look of a card: the dark panel every screen is made of.
export const cardLook = 'rounded-xl border border-line bg-card';

// A card with an optional heading row.
export function Panel(props: {
  title?: ComponentChildren;
  right?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
  // For a card that is one of a list the user picks from.
  'aria-selected'?: boolean;
}) {
  return (
    <section aria-selected={props['aria-selected']} class={`${cardLook} p-4 ${props.class ?? ''}`}>
      {(props.title !== undefined || props.right !== undefined) && (
        <div class="mb-3 flex items-center justify-between gap-3">
          <h2 class="font-semibold">{props.title}</h2>
          {props.right !== undefined && <div class="text-sm text-muted">{props.right}</div>}
        </div>
      )}
      {props.children}
    </section>
  );
}

// A figure card: emoji, upper-case label, a large value and an optional small line.
export function StatCard(props: { label: string; value: ComponentChildren; tone?: Tone; emoji?: string; sub?: ComponentChildren }) {
  return (
    <Panel>
      <div class="flex items-center gap-2 text-xs tracking-wide text-muted uppercase">
        {props.emoji && <span class="text-base">{props.emoji}</span>}
        <span>{props.label}</span>
      </div>
      <div class={`mt-1 font-mono text-2xl font-bold ${props.tone ? TEXT[props.tone] : 'text-ink'}`}>{props.value}</div>
      {props.sub !== undefined && <div class="mt-1 text-xs text-muted">{props.sub}</div>}
    </Panel>
  );
}

// An empty state: a message in grey and a smaller hint below it.
export function EmptyText(props: { message: string; hint?: string; children?: ComponentChildren }) {
  return (
    <div class="py-6 text-center">
      <p class="text-muted">{props.message}</p>
      {props.hint && <p class="mt-1 text-sm text-faint">{props.hint}</p>}
      {props.children}
    </div>
  );
}

// An empty panel: a card holding an empty state.
export function EmptyPanel(props: { message: string; hint?: string; children?: ComponentChildren }) {
  return (
    <Panel class="py-4">
      <EmptyText {...props} />
    </Panel>
  );
}

// A panel with one pulsing line, shown while a screen's data is on its way.
export function LoadingPanel(props: { text: string }) {
  return (
    <Panel class="py-10 text-center">
      <p class="animate-pulse text-muted">{props.text}</p>
    </Panel>
  );
}

// A screen's heading: title and subtitle on the left, whatever the screen puts on the right.
export function ScreenHeader(props: { title: ComponentChildren; subtitle: ComponentChildren; children?: ComponentChildren }) {
  return (
    <header class="mb-6 flex flex-wrap items-start justify-between gap-4">
      <div>
        <h1 class="text-2xl font-bold">{props.title}</h1>
        <p class="text-sm text-muted">{props.subtitle}</p>
      </div>
      {props.children !== undefined && <div class="flex items-center gap-3">{props.children}</div>}
    </header>
  );
}
