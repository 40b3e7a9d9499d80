// The viewer's caption style: four choices, each a CSS custom property of the
// caption layer, stored as one JSON record.
import { localStore } from '../shared/storage.js';

export const CAPTION_STYLE_KEY = 'nalvo-caption-style';

export const CAPTION_STYLE_OPTIONS = Object.freeze({
  size: { property: '--caption-scale', values: { small: '0.8', medium: '1', large: '1.3', huge: '1.7' } },
  color: { property: '--caption-color', values: { white: '#fff', yellow: '#ffe45c', green: '#8dffa6', cyan: '#8df1ff' } },
  background: {
    property: '--caption-background',
    values: { none: 'transparent', dim: 'rgb(0 0 0 / 0.45)', dark: 'rgb(0 0 0 / 0.73)', solid: '#000' },
  },
  edge: {
    property: '--caption-shadow',
    values: {
      none: 'none',
      shadow: '0 0.05em 0.1em #000',
      outline: '0.06em 0.06em 0 #000, -0.06em -0.06em 0 #000, 0.06em -0.06em 0 #000, -0.06em 0.06em 0 #000, 0 0 0.12em #000',
    },
  },
});

export const CAPTION_STYLE_DEFAULTS = Object.freeze({ size: 'medium', color: 'white', background: 'dark', edge: 'shadow' });

export function validCaptionStyle(value) {
  const style = {};
  for (const [key, { values }] of Object.entries(CAPTION_STYLE_OPTIONS)) {
    const chosen = value?.[key];
    style[key] = typeof chosen === 'string' && Object.hasOwn(values, chosen) ? chosen : CAPTION_STYLE_DEFAULTS[key];
  }
  return style;
}

export function loadCaptionStyle(store = localStore) {
  try {
    return validCaptionStyle(JSON.parse(store.read(CAPTION_STYLE_KEY) ?? 'null'));
  } catch {
    return { ...CAPTION_STYLE_DEFAULTS };
  }
}

export function saveCaptionStyle(style, store = localStore) {
  const valid = validCaptionStyle(style);
  store.write(CAPTION_STYLE_KEY, JSON.stringify(valid));
  return valid;
}

export function captionStyleProperties(style) {
  const properties = {};
  for (const [key, { property, values }] of Object.entries(CAPTION_STYLE_OPTIONS)) properties[property] = values[style[key]];
  return properties;
}

export const isDefaultCaptionStyle = (style) =>
  Object.keys(CAPTION_STYLE_DEFAULTS).every((key) => style[key] === CAPTION_STYLE_DEFAULTS[key]);
