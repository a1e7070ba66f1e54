import { useEffect, useState } from 'preact/hooks';

import { api } from '../api/client';
import { type Badge, environmentBadge } from '../exchange';
import { isCurrent, navigate } from '../router';
import { Dot } from './Dot';
import { Pill } from './Pill';

const entries: [string, string][] = [
  ['Dashboard', '/'],
  ['Trades', '/trades'],
  ['Signals', '/signals'],
  ['Markets', '/markets'],
  ['🌡️ Weather', '/weather'],
  ['⚾ MLB', '/mlb'],
  ['Settings', '/settings'],
];

// Where orders go, on every screen: the environment cannot change while the engine runs, so it is
// read at sign-in and again now and then, in case the engine was restarted with another.
function EnvironmentPill() {
  const [badge, setBadge] = useState<Badge | null>(null);
  useEffect(() => {
    let alive = true;
    const read = () =>
      api.getExchangeStatus().then(
        (status) => alive && setBadge(environmentBadge(status)),
        () => alive && setBadge(null),
      );
    void read();
    const timer = setInterval(() => void read(), 30_000);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, []);
  if (!badge) return null;
  return (
    <div class="mb-6" data-testid="environment">
      <Pill tone={badge.tone} title={badge.title}>
        {badge.text}
      </Pill>
    </div>
  );
}

export function Sidebar(props: { path: string; connected: boolean; onSignOut: () => void }) {
  return (
    <aside class="flex w-56 shrink-0 flex-col border-r border-line bg-card p-4">
      <div class="mb-6">
        <h1 class="text-xl font-bold">
          <span class="text-warning">✨</span>{' '}
          <span class="bg-gradient-to-r from-accent to-accent-bright bg-clip-text text-transparent">Moonwake</span>
        </h1>
        <p class="text-sm text-muted">Your edge, enchanted</p>
      </div>
      <div class="mb-6 flex items-center gap-2 text-sm" data-testid="engine-indicator">
        <Dot look={props.connected ? 'bg-accent' : 'bg-danger'} />
        <span class="text-muted">Engine</span>
        <span class={props.connected ? 'text-positive' : 'text-negative'}>
          {props.connected ? 'Connected' : 'Disconnected'}
        </span>
      </div>
      <EnvironmentPill />
      <nav class="flex flex-1 flex-col gap-1">
        {entries.map(([label, path]) => (
          <a
            key={path}
            href={path}
            onClick={(e) => {
              e.preventDefault();
              navigate(path);
            }}
            class={`rounded-lg px-3 py-2 text-sm ${
              isCurrent(path, props.path) ? 'bg-accent/10 text-accent-bright' : 'text-soft hover:bg-white/5'
            }`}
          >
            {label}
          </a>
        ))}
      </nav>
      <button class="mt-4 rounded-lg px-3 py-2 text-left text-sm text-soft hover:bg-white/5" onClick={props.onSignOut}>
        Sign Out
      </button>
      <p class="mt-2 text-xs text-faint">v7.0 · Your edge, enchanted ✨</p>
    </aside>
  );
}
