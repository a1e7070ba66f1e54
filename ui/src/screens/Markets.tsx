// Built in its own change.
export function Markets() {
  return null;
}
