// Client-side routing on the URL path through the history interface.
import { useEffect, useState } from 'preact/hooks';

const listeners = new Set<() => void>();
window.addEventListener('popstate', () => listeners.forEach((l) => l()));

export function navigate(path: string) {
  if (path === window.location.pathname) return;
  window.history.pushState(null, '', path);
  listeners.forEach((l) => l());
}

export function usePath(): string {
  const [path, setPath] = useState(window.location.pathname);
  useEffect(() => {
    const update = () => setPath(window.location.pathname);
    listeners.add(update);
    return () => void listeners.delete(update);
  }, []);
  return path;
}

// An entry is current on its own path or below it, in any letter case; "/" only on itself.
export function isCurrent(entry: string, path: string): boolean {
  const p = path.toLowerCase();
  const e = entry.toLowerCase();
  if (e === '/') return p === '/';
  return p === e || p.startsWith(`${e}/`);
}
