// Built in its own change.
export function Settings() {
  return null;
}
