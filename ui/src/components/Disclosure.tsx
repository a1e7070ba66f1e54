import type { ComponentChildren } from 'preact';

import { cardLook } from './Panel';

// A card whose heading row opens and closes the rest of it. The marker at the row's end is a
// triangle ("▶" / "▼") or a chevron that turns when open.
export function Disclosure(props: {
  open: boolean;
  onToggle: () => void;
  summary: ComponentChildren;
  marker: 'triangle' | 'chevron';
  children: ComponentChildren;
  bodyLook?: string;
}) {
  return (
    <section class={`overflow-hidden ${cardLook}`}>
      <button class="flex w-full items-center gap-3 p-4 text-left hover:bg-white/5" aria-expanded={props.open} onClick={props.onToggle}>
        {props.summary}
        <span aria-hidden="true" class={`text-muted transition-transform ${props.marker === 'chevron' && props.open ? 'rotate-90' : ''}`}>
          {props.marker === 'chevron' ? '›' : props.open ? '▼' : '▶'}
        </span>
      </button>
      {props.open && <div class={`border-t border-line ${props.bodyLook ?? 'p-4'}`}>{props.children}</div>}
    </section>
  );
}
