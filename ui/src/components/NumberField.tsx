import { useState } from 'preact/hooks';

import { FieldRow } from './FieldRow';

// A labelled number box. Every change is read as a decimal number; empty or unreadable text is 0.
// The box keeps the text as typed while it still reads as the field's value, so that "0." or an
// emptied box is not rewritten under the cursor.
export function NumberField(props: {
  label: string;
  hint: string;
  value: number;
  step: number;
  prefix?: string;
  suffix?: string;
  onChange: (value: number) => void;
}) {
  const [text, setText] = useState(String(props.value));
  const shown = readNumber(text) === props.value ? text : String(props.value);
  return (
    <FieldRow label={props.label} hint={props.hint} asLabel>
      <span class="flex items-center gap-2 text-sm text-muted">
        {props.prefix}
        <input
          type="number"
          name={props.label}
          step={props.step}
          value={shown}
          class="w-24 rounded-lg border border-line bg-page px-2 py-1 text-right font-mono text-ink"
          onInput={(e) => {
            const typed = (e.target as HTMLInputElement).value;
            setText(typed);
            props.onChange(readNumber(typed));
          }}
        />
        {props.suffix}
      </span>
    </FieldRow>
  );
}

export function readNumber(text: string): number {
  const value = parseFloat(text);
  return Number.isFinite(value) ? value : 0;
}
