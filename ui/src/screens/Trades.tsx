// Built in its own change.
export function Trades() {
  return null;
}
