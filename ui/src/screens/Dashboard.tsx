// Built in its own change.
export function Dashboard() {
  return null;
}
