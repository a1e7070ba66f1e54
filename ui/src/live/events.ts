// The live client as the screens see it: one connection for the whole interface, shared through
// a context, and a hook that listens to its events while a component is shown.
import { createContext } from 'preact';
import { useContext, useEffect, useRef } from 'preact/hooks';

import type { LiveClient, LiveEvent } from './client';

export const LiveContext = createContext<LiveClient | null>(null);

// Calls the handler with every live event while the calling component is shown; the newest
// handler is used, so it may close over the component's state.
export function useLiveEvents(handler: (event: LiveEvent) => void) {
  const live = useContext(LiveContext);
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => live?.subscribe((event) => latest.current(event)), [live]);
}
