// Icons as Preact components and as markup text. The drawings come from the
// icon module; their content is our own, so it is set as inner markup.
import icons from '../icons/paths.js';

export { icons };
export { iconMarkup } from './iconMarkup.js';

const variantOf = (icon, solid) => (solid ? icon.solid : icon);

export function Icon({ icon, size = 18, solid = false, class: className, style, onClick }) {
  if (!icon) return null;
  const variant = variantOf(icon, solid);
  return (
    <svg
      {...variant.attributes}
      viewBox={variant.viewBox}
      width={size}
      height={size}
      class={className}
      style={style}
      aria-hidden="true"
      onClick={onClick}
      dangerouslySetInnerHTML={{ __html: variant.content }}
    />
  );
}

export function iconComponent(name) {
  const icon = icons[name];
  const Component = ({ size, solid, class: className, style, onClick }) => (
    <Icon icon={icon} size={size} solid={solid} class={className} style={style} onClick={onClick} />
  );
  Component.displayName = name;
  return Component;
}

export const IconCheckCircle2 = iconComponent('IconCheckCircle2');
export const IconChevronBottom = iconComponent('IconChevronBottom');
export const IconArrowLeft = iconComponent('IconArrowLeft');
export const IconFullScreen = iconComponent('IconFullScreen');
export const IconMagnifyingGlass2 = iconComponent('IconMagnifyingGlass2');
export const IconBubbleText = iconComponent('IconBubbleText');
export const IconPlay = iconComponent('IconPlay');
export const IconPause = iconComponent('IconPause');
export const IconVolumeFull = iconComponent('IconVolumeFull');
export const IconVolumeHalf = iconComponent('IconVolumeHalf');
export const IconVolumeMinimum = iconComponent('IconVolumeMinimum');
export const IconVolumeOff = iconComponent('IconVolumeOff');
export const IconBack10s = iconComponent('IconBack10s');
export const IconForwards10s = iconComponent('IconForwards10s');
export const IconDownsize = iconComponent('IconDownsize');
