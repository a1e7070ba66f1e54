import { isCurrent, navigate } from '../router';
import { Dot } from './Dot';

const entries: [string, string][] = [
  ['Dashboard', '/'],
  ['Trades', '/trades'],
  ['Signals', '/signals'],
  ['Markets', '/markets'],
  ['🌡️ Weather', '/weather'],
  ['⚾ MLB', '/mlb'],
  ['Settings', '/settings'],
];

export function Sidebar(props: { path: string; connected: boolean; onSignOut: () => void }) {
  return (
    <aside class="flex w-56 shrink-0 flex-col border-r border-[#1e2939] bg-[#101828] p-4">
      <div class="mb-6">
        <h1 class="text-xl font-bold">
          <span class="text-[#fcbb00]">✨</span>{' '}
          <span class="bg-gradient-to-r from-[#10b981] to-[#00d294] bg-clip-text text-transparent">Moonwake</span>
        </h1>
        <p class="text-sm text-[#6a7282]">Your edge, enchanted</p>
      </div>
      <div class="mb-6 flex items-center gap-2 text-sm" data-testid="engine-indicator">
        <Dot look={props.connected ? 'bg-[#10b981]' : 'bg-[#ef4444]'} />
        <span class="text-[#6a7282]">Engine</span>
        <span class={props.connected ? 'text-[#00d294]' : 'text-[#ff6568]'}>
          {props.connected ? 'Connected' : 'Disconnected'}
        </span>
      </div>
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
              isCurrent(path, props.path) ? 'bg-[#10b981]/10 text-[#00d294]' : 'text-[#99a1af] hover:bg-white/5'
            }`}
          >
            {label}
          </a>
        ))}
      </nav>
      <button class="mt-4 rounded-lg px-3 py-2 text-left text-sm text-[#99a1af] hover:bg-white/5" onClick={props.onSignOut}>
        Sign Out
      </button>
      <p class="mt-2 text-xs text-[#4a5565]">v7.0 · Your edge, enchanted ✨</p>
    </aside>
  );
}
