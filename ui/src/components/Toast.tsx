// Short in-page messages in a corner of the main layout: each shows for 5 s in its level's tone.
// Anything may raise one with showToast; the Toasts host shows them while it is mounted.
import { useEffect, useState } from 'preact/hooks';

import { useLater } from '../refresh';
import { type Tone, TONES } from './tones';

export const TOAST_MS = 5000;

export interface ToastMessage {
  // "success", "warning", "error" or "info"; anything else looks like info.
  level: string;
  title: string;
  body?: string;
}

const LEVEL_TONES: Record<string, Tone> = { success: 'green', warning: 'amber', error: 'red', info: 'grey' };

const hosts = new Set<(toast: ToastMessage) => void>();

export function showToast(toast: ToastMessage) {
  hosts.forEach((host) => host(toast));
}

export function Toast(props: ToastMessage) {
  const tone = LEVEL_TONES[props.level] ?? 'grey';
  // The tint is see-through, so it sits on a solid card to stay readable over the screen.
  return (
    <div class="pointer-events-auto rounded-lg bg-card shadow-lg" role={props.level === 'error' ? 'alert' : 'status'} data-tone={tone}>
      <div class={`rounded-lg px-4 py-3 text-sm ${TONES[tone]}`}>
        <p class="font-semibold">{props.title}</p>
        {props.body && <p class="mt-0.5 text-ink">{props.body}</p>}
      </div>
    </div>
  );
}

export function Toasts() {
  const later = useLater();
  const [shown, setShown] = useState<(ToastMessage & { id: number })[]>([]);

  useEffect(() => {
    let next = 0;
    const host = (toast: ToastMessage) => {
      const id = ++next;
      setShown((list) => [...list, { ...toast, id }]);
      later(TOAST_MS, () => setShown((list) => list.filter((t) => t.id !== id)));
    };
    hosts.add(host);
    return () => void hosts.delete(host);
  }, [later]);

  return (
    <div class="pointer-events-none fixed right-4 bottom-4 z-50 flex w-80 flex-col gap-2" aria-live="polite">
      {shown.map((toast) => (
        <Toast key={toast.id} level={toast.level} title={toast.title} body={toast.body} />
      ))}
    </div>
  );
}
