import { defineConfig } from 'vitest/config';

// Browser tests against a real engine: one file at a time, since they share the fixed ports.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
