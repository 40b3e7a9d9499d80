// An icon as markup text, for places that build elements by hand (toasts,
// buttons whose content is set as markup).
import icons from '../icons/paths.js';

const ESCAPES = { '&': '&amp;', '"': '&quot;', '<': '&lt;', '>': '&gt;' };
const escapeAttribute = (text) => String(text).replace(/[&"<>]/g, (c) => ESCAPES[c]);

export function iconMarkup(name, { solid = false, size = 18, style } = {}) {
  const icon = Object.hasOwn(icons, name) ? icons[name] : null;
  if (!icon) return '';
  const variant = solid ? icon.solid : icon;
  const tag = variant.svg.slice(0, variant.svg.indexOf('>'));
  const styled = style ? ` style="${escapeAttribute(style)}"` : '';
  return `${tag} width="${size}" height="${size}" aria-hidden="true"${styled}>${variant.content}</svg>`;
}
