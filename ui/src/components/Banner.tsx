// A full-width message box: red for errors, green for success, with an optional "✕" to close it.
export function Banner(props: { kind: 'error' | 'success'; text: string; onClose?: () => void }) {
  const look =
    props.kind === 'error'
      ? 'border-danger/40 bg-danger/10 text-negative'
      : 'border-accent/40 bg-accent/10 text-positive';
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
