// Requests the sign-in screens send themselves, outside the API client: the envelope comes back
// whole, and a token is sent only when asked for.
import { API_BASE } from '../settings';

export interface Envelope<T = unknown> {
  ok?: boolean;
  data?: T;
  error?: string | null;
}

export async function sendPlain<T = unknown>(
  method: string,
  path: string,
  body: unknown,
  token?: string | null,
): Promise<Envelope<T>> {
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  const response = await fetch(`${API_BASE}${path}`, { method, headers, body: JSON.stringify(body) });
  return (await response.json()) as Envelope<T>;
}
