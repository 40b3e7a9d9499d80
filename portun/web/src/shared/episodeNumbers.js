// Episode numbers and counts come from addresses and outside replies. Beyond
// this bound they are nonsense, and trusting them would make a picker build
// millions of buttons or a page do absurd arithmetic.
export const MAX_EPISODE = 100000;

export const isPositiveInteger = (value) => Number.isSafeInteger(value) && value > 0;

// A whole number from 0 to MAX_EPISODE, or undefined.
export function boundedEpisodeNumber(value) {
  return Number.isSafeInteger(value) && value >= 0 && value <= MAX_EPISODE ? value : undefined;
}

export function clampEpisodeCount(value) {
  return isPositiveInteger(value) ? Math.min(value, MAX_EPISODE) : 0;
}
