// The root: sign-in, first-run setup or the main layout, chosen from the sign-in state.
import { useEffect, useState } from 'preact/hooks';

import { Sidebar } from './components/Sidebar';
import { Toasts } from './components/Toast';
import { type LiveClient, startLiveClient } from './live/client';
import { LiveContext } from './live/events';
import { Notifications } from './live/notify';
import { usePath } from './router';
import { screenFor } from './screens';
import { SignIn } from './screens/SignIn';
import { Wizard } from './screens/Wizard';

export function App() {
  const [token, setToken] = useState<string | null>(localStorage.getItem('auth_token'));
  const [setupDone, setSetupDone] = useState(localStorage.getItem('setup_complete') === 'true');
  const [connected, setConnected] = useState(false);
  const [live, setLive] = useState<LiveClient | null>(null);
  const path = usePath();

  // The live connection starts at once, before any sign-in, and lives as long as the page.
  useEffect(() => {
    const client = startLiveClient(() => setConnected(client.connected));
    setLive(client);
    return () => client.stop();
  }, []);

  const signOut = () => {
    localStorage.removeItem('auth_token');
    localStorage.setItem('explicit_logout', 'true');
    setToken(null);
  };

  if (!token) {
    return (
      <main class="flex min-h-screen items-center justify-center p-6">
        <SignIn onToken={setToken} />
      </main>
    );
  }
  if (!setupDone) return <Wizard onDone={() => setSetupDone(true)} />;
  const Screen = screenFor(path);
  return (
    <LiveContext.Provider value={live}>
      <div class="flex h-screen">
        <Sidebar path={path} connected={connected} onSignOut={signOut} />
        <main class="flex-1 overflow-y-auto p-6" data-path={path}>
          <Screen />
        </main>
        <Notifications />
        <Toasts />
      </div>
    </LiveContext.Provider>
  );
}
