// The trade export: fetched with the token (a plain link could not carry it), then handed to the
// browser as a download of the very bytes the service sent. The desktop window saves downloads
// itself and says where with a window event.
import { useEffect, useState } from 'preact/hooks';

import { authHeader } from './api/client';
import { showToast } from './components/Toast';
import { errorText, useAlive } from './refresh';
import { API_BASE } from './settings';

export const EXPORT_FILE = 'trades.csv';
// Sent by the desktop window when a download has been saved, or could not be.
export const DOWNLOAD_EVENT = 'moonwake-download';
// The browser reads the blob after the click has returned: it is let go a little later.
export const REVOKE_AFTER_MS = 30_000;

export interface SavedDownload {
  file: string;
  folder: string;
  error: string;
}

async function refusal(response: Response): Promise<string> {
  const text = await response.text().catch(() => '');
  try {
    const envelope = JSON.parse(text) as { error?: string | null };
    if (envelope.error) return envelope.error;
  } catch {
    // not an envelope: the text itself
  }
  return text || `Export failed (HTTP ${response.status})`;
}

// Downloads every trade of the category (all of them without one) as trades.csv.
export async function downloadTrades(category?: string): Promise<void> {
  const query = category ? `?${new URLSearchParams({ category })}` : '';
  const response = await fetch(`${API_BASE}/trades/export${query}`, { headers: authHeader() });
  if (!response.ok) throw new Error(await refusal(response));
  const url = URL.createObjectURL(await response.blob());
  const link = document.createElement('a');
  link.href = url;
  link.download = EXPORT_FILE;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS);
}

// The export button's state on a screen: busy while the file is fetched, and why that failed.
// In the desktop window a toast names the saved file, or says why it was not saved.
export function useTradeExport(category?: string) {
  const alive = useAlive();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    const saved = (event: Event) => {
      const { file, folder, error } = (event as CustomEvent<SavedDownload>).detail;
      showToast(
        error
          ? { level: 'error', title: `Could not save ${file || EXPORT_FILE}`, body: error }
          : { level: 'success', title: `Saved ${file}`, body: `in ${folder}` },
      );
    };
    window.addEventListener(DOWNLOAD_EVENT, saved);
    return () => window.removeEventListener(DOWNLOAD_EVENT, saved);
  }, []);

  const start = async () => {
    setBusy(true);
    setError(null);
    try {
      await downloadTrades(category);
    } catch (failure) {
      if (alive()) setError(errorText(failure, 'Failed to export trades'));
    } finally {
      if (alive()) setBusy(false);
    }
  };
  return { busy, error, start, dismiss: () => setError(null) };
}
