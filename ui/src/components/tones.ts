// The palette of coloured text on a 20 % tint of itself, shared by every pill and badge. Class
// names are written out whole so that the style sheet builder finds them.
export const TONES = {
  green: 'text-[#00d294] bg-[#10b981]/20',
  red: 'text-[#ff6568] bg-[#ef4444]/20',
  amber: 'text-[#fcbb00] bg-[#fcbb00]/20',
  yellow: 'text-[#fdc700] bg-[#fdc700]/20',
  blue: 'text-[#51a2ff] bg-[#51a2ff]/20',
  sky: 'text-[#00a5ef] bg-[#00a5ef]/20',
  purple: 'text-[#c07eff] bg-[#c07eff]/20',
  orange: 'text-[#ff8b1a] bg-[#ff8b1a]/20',
  grey: 'text-[#6a7282] bg-[#6a7282]/20',
} as const;

export type Tone = keyof typeof TONES;

// Plain text colours of the same tones.
export const TEXT: Record<Tone, string> = {
  green: 'text-[#00d294]',
  red: 'text-[#ff6568]',
  amber: 'text-[#fcbb00]',
  yellow: 'text-[#fdc700]',
  blue: 'text-[#51a2ff]',
  sky: 'text-[#00a5ef]',
  purple: 'text-[#c07eff]',
  orange: 'text-[#ff8b1a]',
  grey: 'text-[#6a7282]',
};

// Green for gains (0 or more), red for losses.
export const gainTone = (value: number): Tone => (value >= 0 ? 'green' : 'red');
// Green for the yes side, red for anything else.
export const sideTone = (side: string): Tone => (side === 'yes' ? 'green' : 'red');
