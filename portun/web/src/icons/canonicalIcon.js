// Turns an icon's source markup into its canonical record. Sources are our
// own drawings; the checks here catch a malformed one when the icon module
// loads rather than when some button renders it.

// The icon module loads on its own, before the shared module, so its two
// messages carry the suffix as written rather than through withMessageSuffix.
const INVALID_SOURCE = 'invalid canonical icon source... /ᐠ - ˕ -マ';
const MISSING_VIEWBOX = 'canonical icon is missing a viewbox... /ᐠ - ˕ -マ';

export const OUTLINE_VARIANT = 'round-outlined-radius-3-stroke-1.5';
export const SOLID_VARIANT = 'solid-stroke-1.5-corner-medium';

// The tag bare outline shapes are drawn in.
export const OUTLINE_TAG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" '
  + 'stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">';

const SHAPE = /<(path|circle|rect|line|polyline|polygon|ellipse)\b([^>]*)>/g;
const STROKE_ATTRIBUTES = /\s+(?:stroke|stroke-width|stroke-linecap|stroke-linejoin)="[^"]*"/g;
const ATTRIBUTE = /([\w:-]+)="([^"]*)"/g;

// A filled shape without a stroke of its own would inherit the outline's
// stroke and look bolder than drawn.
function hasUnstrokedFill(content) {
  for (const [, , attributes] of content.matchAll(SHAPE)) {
    if (/\bfill="currentColor"/.test(attributes) && !/\bstroke(?:-[\w-]+)?=/.test(attributes)) return true;
  }
  return false;
}

export function canonicalIcon(name, variant, source) {
  const markup = (source.trimStart().startsWith('<svg') ? source.trim() : `${OUTLINE_TAG}${source.trim()}</svg>`)
    .replace(/stroke-width="1\.5"/g, 'stroke-width="1.75"');
  const tagEnd = markup.indexOf('>', 4);
  const closeAt = markup.lastIndexOf('</svg>');
  if (!markup.startsWith('<svg') || tagEnd === -1 || closeAt <= tagEnd) {
    throw new Error(INVALID_SOURCE);
  }
  let tag = markup.slice(0, tagEnd);
  const content = markup.slice(tagEnd + 1, closeAt);
  if (hasUnstrokedFill(content)) tag = tag.replace(STROKE_ATTRIBUTES, '');
  const attributes = {};
  for (const [, attribute, value] of tag.slice(4).matchAll(ATTRIBUTE)) attributes[attribute] = value;
  if (!attributes.viewBox) throw new Error(MISSING_VIEWBOX);
  return {
    name,
    variant,
    viewBox: attributes.viewBox,
    attributes,
    content,
    svg: `${tag}>${content}</svg>`,
  };
}

// The frozen record of one icon, with its filled variant (or itself) as `solid`.
export function iconRecord(name, outline, filled) {
  const record = { ...canonicalIcon(name, OUTLINE_VARIANT, outline), solidVariant: SOLID_VARIANT };
  record.solid = filled
    ? Object.freeze({ ...canonicalIcon(name, SOLID_VARIANT, filled), solidVariant: SOLID_VARIANT })
    : record;
  Object.freeze(record.attributes);
  if (record.solid !== record) Object.freeze(record.solid.attributes);
  return Object.freeze(record);
}
