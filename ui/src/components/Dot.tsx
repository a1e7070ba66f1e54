// A small round status light in the given colour (and pulse).
export function Dot(props: { look: string; label?: string }) {
  return <span aria-label={props.label} class={`inline-block h-2 w-2 shrink-0 rounded-full ${props.look}`} />;
}
