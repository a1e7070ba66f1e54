import { FieldRow } from './FieldRow';

// An on/off switch: a check box drawn as a sliding pill, green when on.
export function Switch(props: { name: string; checked: boolean; onChange: () => void }) {
  return (
    <input
      type="checkbox"
      role="switch"
      name={props.name}
      checked={props.checked}
      onChange={props.onChange}
      class="relative h-6 w-11 shrink-0 cursor-pointer appearance-none rounded-full bg-faint transition-colors checked:bg-accent before:absolute before:top-0.5 before:left-0.5 before:h-5 before:w-5 before:rounded-full before:bg-white before:transition-transform checked:before:translate-x-5"
    />
  );
}

// A settings row: label and hint on the left, the switch on the right; the whole row toggles it.
export function SwitchRow(props: { label: string; hint: string; checked: boolean; onChange: () => void }) {
  return (
    <FieldRow label={props.label} hint={props.hint} asLabel>
      <Switch name={props.label} checked={props.checked} onChange={props.onChange} />
    </FieldRow>
  );
}
