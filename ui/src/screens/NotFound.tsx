// The screen of a path that has no screen: it says so, shows the path as it was asked for and
// leads back to the Dashboard.
import { primaryButton } from '../components/buttons';
import { Panel } from '../components/Panel';
import { navigate, usePath } from '../router';

// The path with its percent escapes decoded, or as it stands when they do not decode.
function readable(path: string): string {
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}

export function NotFound() {
  const path = usePath();
  return (
    <Panel class="mx-auto mt-12 max-w-xl py-12 text-center">
      <div class="text-4xl">🧭</div>
      <h1 class="mt-3 text-xl font-semibold">Page not found</h1>
      <p class="mt-1 text-sm text-muted">There is no page at</p>
      <p class="mt-1 font-mono text-sm break-all" data-testid="unknown-path">
        {readable(path)}
      </p>
      <a
        href="/"
        class={`mt-6 inline-block ${primaryButton}`}
        onClick={(e) => {
          e.preventDefault();
          navigate('/');
        }}
      >
        Back to Dashboard
      </a>
    </Panel>
  );
}
