// Where a WebVTT cue sits on the picture, from its own settings. Pure, so the
// rules can be checked without a browser.

const clamp = (value, low, high) => Math.min(Math.max(value, low), high);
const OVERRIDE_TAG = /\{\\[^}]*\}/g;
const TOP_OVERRIDE = /\{\\[^}]*\\?an[789][^}]*\}/;

export const stripOverrideTags = (text) => String(text ?? '').replace(OVERRIDE_TAG, '');

export function cueLayout(cue) {
  const align = ['start', 'end', 'left', 'right'].includes(cue.align) ? cue.align : 'center';
  const size = Number.isFinite(cue.size) ? clamp(cue.size, 1, 100) : 100;
  let positionAlign = cue.positionAlign && cue.positionAlign !== 'auto' ? cue.positionAlign : '';
  if (!positionAlign) {
    if (align === 'start' || align === 'left') positionAlign = 'line-left';
    else if (align === 'end' || align === 'right') positionAlign = 'line-right';
    else positionAlign = 'center';
  }
  const position = Number.isFinite(cue.position) ? clamp(cue.position, 0, 100)
    : positionAlign === 'line-left' ? 0 : positionAlign === 'line-right' ? 100 : 50;
  let left = positionAlign === 'line-left' ? position : positionAlign === 'line-right' ? position - size : position - size / 2;
  left = clamp(left, 0, 100 - size);
  const layout = { textAlign: align, left, width: size, placement: null };
  const line = cue.line;
  if (Number.isFinite(line)) {
    if (cue.snapToLines === false) {
      const shift = cue.lineAlign === 'center' ? -50 : cue.lineAlign === 'end' ? -100 : 0;
      layout.placement = { edge: 'top', value: `${clamp(line, 0, 100)}%`, shift };
    } else if (line >= 0) {
      layout.placement = { edge: 'top', value: `${line * 1.45}em`, shift: 0 };
    } else {
      layout.placement = { edge: 'bottom', value: `${(-line - 1) * 1.45}em`, shift: 0 };
    }
  } else if (TOP_OVERRIDE.test(String(cue.text ?? ''))) {
    layout.placement = { edge: 'top', value: '0', shift: 0 };
  }
  return layout;
}
