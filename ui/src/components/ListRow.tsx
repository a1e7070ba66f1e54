import type { ComponentChildren } from 'preact';

// A row of a list inside a card: its items on one line, ruled off from the row above. The first
// row has no rule unless `ruleFirst` asks for one; `spacing` replaces the usual gaps and text size.
export function ListRow(props: { children: ComponentChildren; spacing?: string; ruleFirst?: boolean }) {
  const rule = props.ruleFirst ? 'border-t' : 'border-t first:border-0';
  return <div class={`flex items-center ${rule} border-line ${props.spacing ?? 'gap-3 py-2 text-sm'}`}>{props.children}</div>;
}
