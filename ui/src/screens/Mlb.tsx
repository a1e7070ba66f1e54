// Built in its own change.
export function Mlb() {
  return null;
}
