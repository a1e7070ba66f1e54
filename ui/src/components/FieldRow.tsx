import type { ComponentChildren } from 'preact';

// A settings row: label and hint on the left, its control on the right. Made a label when the
// control is one input, so that a click anywhere on the row reaches it.
export function FieldRow(props: { label: string; hint: ComponentChildren; children: ComponentChildren; asLabel?: boolean }) {
  const Row = props.asLabel ? 'label' : 'div';
  return (
    <Row class="flex items-center justify-between gap-4 py-3">
      <span>
        <span class="block text-sm font-medium">{props.label}</span>
        <span class="block text-xs text-muted">{props.hint}</span>
      </span>
      {props.children}
    </Row>
  );
}
