// The tones of coloured text on a 20 % tint of itself, shared by every pill and badge, in the
// palette's colours (style.css). Class names are written out whole so that the style sheet builder
// finds them.
export const TONES = {
  green: 'text-positive bg-accent/20',
  red: 'text-negative bg-danger/20',
  amber: 'text-warning bg-warning/20',
  yellow: 'text-pending bg-pending/20',
  blue: 'text-info bg-info/20',
  sky: 'text-weather bg-weather/20',
  purple: 'text-political bg-political/20',
  orange: 'text-nhl bg-nhl/20',
  grey: 'text-muted bg-muted/20',
} as const;

export type Tone = keyof typeof TONES;

// Plain text colours of the same tones.
export const TEXT: Record<Tone, string> = {
  green: 'text-positive',
  red: 'text-negative',
  amber: 'text-warning',
  yellow: 'text-pending',
  blue: 'text-info',
  sky: 'text-weather',
  purple: 'text-political',
  orange: 'text-nhl',
  grey: 'text-muted',
};

// Green for gains (0 or more), red for losses.
export const gainTone = (value: number): Tone => (value >= 0 ? 'green' : 'red');
// Green for the yes side, red for anything else.
export const sideTone = (side: string): Tone => (side === 'yes' ? 'green' : 'red');
