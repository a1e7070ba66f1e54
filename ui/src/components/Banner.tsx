// A full-width message box: red for errors, amber for warnings, grey for plain facts, green for
// success, with an optional "✕" to close it.
const LOOKS = {
  error: 'border-danger/40 bg-danger/10 text-negative',
  warning: 'border-caution/40 bg-caution/10 text-warning',
  info: 'border-line bg-card text-soft',
  success: 'border-accent/40 bg-accent/10 text-positive',
} as const;

export function Banner(props: { kind: keyof typeof LOOKS; text: string; onClose?: () => void }) {
  const look = LOOKS[props.kind];
  return (
    <div role={props.kind === 'error' ? 'alert' : 'status'} class={`flex items-center justify-between gap-3 rounded-lg border px-4 py-3 text-sm ${look}`}>
      <span>{props.text}</span>
      {props.onClose && (
        <button class="opacity-70 hover:opacity-100" aria-label="Dismiss" onClick={props.onClose}>
          ✕
        </button>
      )}
    </div>
  );
}
