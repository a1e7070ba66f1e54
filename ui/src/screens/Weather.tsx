// Built in its own change.
export function Weather() {
  return null;
}
