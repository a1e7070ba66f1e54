// What the browser tests stand on: a real engine with a demo store in a scratch folder, the
// built interface served the way `make run` serves it, and Debian's Chromium.
import { type ChildProcess, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { type Browser, chromium, type Page } from 'playwright-core';
import { preview, type PreviewServer } from 'vite';

const here = dirname(fileURLToPath(import.meta.url));
export const UI_URL = 'http://localhost:5173';
const ENGINE_HEALTH = 'http://127.0.0.1:3847/health';
const ENGINE_BINARY = process.env.MOONWAKE_ENGINE ?? resolve(here, '../../build/bin/moonwake-engine');
export const ARTIFACTS = resolve(here, '../test-results/e2e');

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

export async function waitFor(what: string, check: () => Promise<boolean>, timeoutMs = 15_000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (await check().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const engineAnswers = () => fetch(ENGINE_HEALTH).then((r) => r.ok);

// The engine on its fixed port over a demo store; stop() and start() again keep the same store.
export class Engine {
  readonly dir = mkdtempSync(join(tmpdir(), 'moonwake-e2e-'));
  private process: ChildProcess | null = null;

  constructor() {
    writeFileSync(
      join(this.dir, 'config.toml'),
      `jwt_secret = "${randomBytes(32).toString('hex')}"\ndatabase = "moonwake.db"\nport = 3847\n`,
      { mode: 0o600 },
    );
  }

  async start() {
    if (await engineAnswers().catch(() => false)) {
      throw new Error('port 3847 already answers: stop the running engine before the browser tests');
    }
    const log = openSync(join(this.dir, 'engine.log'), 'a');
    this.process = spawn(ENGINE_BINARY, ['--config', 'config.toml', '--demo'], {
      cwd: this.dir,
      stdio: ['ignore', log, log],
    });
    await waitFor('the engine to answer', engineAnswers);
  }

  async stop() {
    const child = this.process;
    if (!child || child.exitCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.kill('SIGTERM');
    await exited;
    this.process = null;
  }

  async dispose() {
    await this.stop();
    rmSync(this.dir, { recursive: true, force: true });
  }
}

export async function serveInterface(): Promise<PreviewServer> {
  return preview({
    root: resolve(here, '..'),
    logLevel: 'silent',
    preview: { host: '127.0.0.1', port: 5173, strictPort: true },
  });
}

export function launchChromium(): Promise<Browser> {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

export async function screenshot(page: Page, name: string) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
}

// The whole stack a browser test stands on: the engine on a demo store, the served interface and
// one page of Chromium's, 1400 × 900 like the desktop window.
export interface Stack {
  engine: Engine;
  server: PreviewServer;
  browser: Browser;
  page: Page;
}

export async function startStack(): Promise<Stack> {
  const engine = new Engine();
  await engine.start();
  const server = await serveInterface();
  const browser = await launchChromium();
  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  page.setDefaultTimeout(15_000);
  return { engine, server, browser, page };
}

export async function stopStack(stack: Partial<Stack> | undefined) {
  await stack?.browser?.close();
  await stack?.server?.close();
  await stack?.engine?.dispose();
}

export const API = 'http://localhost:3847/api/v1';

export interface Envelope {
  ok: boolean;
  data: any;
  error: string | null;
}

// Calls the service with a user's token and answers the reply's envelope.
export async function callApi(token: string, path: string, init: RequestInit = {}): Promise<Envelope> {
  const reply = await fetch(`${API}${path}`, {
    ...init,
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
  });
  return (await reply.json()) as Envelope;
}

// Registers a new account and signs the page in with it, past the first-run setup and the tour;
// answers the account's token.
export async function signInNewUser(page: Page, name: string): Promise<string> {
  const registered = await fetch(`${API}/auth/register`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: `${name}-${Date.now()}@example.com`, password: 'correct horse 2', display_name: name }),
  }).then((r) => r.json());
  const token: string = registered.data.token;
  await page.goto(UI_URL);
  await page.evaluate((t) => {
    localStorage.setItem('auth_token', t);
    localStorage.setItem('setup_complete', 'true');
    localStorage.setItem('tour_complete', 'true');
  }, token);
  return token;
}
