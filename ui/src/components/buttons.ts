// Button looks shared by the screens; a busy button is disabled and dimmed to half opacity.
export const primaryButton =
  'rounded-lg bg-accent px-3 py-1.5 text-sm font-semibold text-white hover:bg-accent-hover disabled:cursor-not-allowed disabled:opacity-50';
export const secondaryButton =
  'rounded-lg border border-line px-3 py-1.5 text-sm hover:bg-white/5 disabled:cursor-not-allowed disabled:opacity-50';

// The larger buttons of the full-page forms, sign-in and first-run setup. The primary one fills
// its row; the secondary one takes the width its row gives it.
export const largePrimaryButton = 'w-full rounded-lg bg-accent px-4 py-2 font-semibold text-white disabled:opacity-50';
export const largeSecondaryButton = 'rounded-lg border border-line px-4 py-2';
