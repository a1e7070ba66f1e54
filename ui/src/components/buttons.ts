// Button looks shared by the screens; a busy button is disabled and dimmed to half opacity.
export const primaryButton =
  'rounded-lg bg-[#10b981] px-3 py-1.5 text-sm font-semibold text-white hover:bg-[#059669] disabled:cursor-not-allowed disabled:opacity-50';
export const secondaryButton =
  'rounded-lg border border-[#1e2939] px-3 py-1.5 text-sm hover:bg-white/5 disabled:cursor-not-allowed disabled:opacity-50';
