import assert from 'node:assert/strict';
import { test } from 'node:test';
import icons from '../../src/icons/paths.js';
import { OUTLINE_TAG, canonicalIcon, iconRecord } from '../../src/icons/canonicalIcon.js';
import { iconMarkup } from '../../src/components/iconMarkup.js';

const NAMES = ['IconArrowCornerUpLeft', 'IconArrowRotateClockwise', 'IconCheckCircle2', 'IconArrowLeft', 'IconChevronBottom',
  'IconArrowRight', 'IconCloud', 'IconGlobe', 'IconFullScreen', 'IconVideoClip', 'IconGamecontroller', 'IconSettingsGear4',
  'IconGhost', 'IconHeart', 'IconFaceSmilePlus', 'IconHomeOpen', 'IconImageAltText', 'IconChainLink4', 'IconMagnifyingGlass2',
  'IconAudio', 'IconColorPalette', 'IconPencil', 'IconPlusMedium', 'IconPuzzle', 'IconBubbleText', 'IconChat', 'IconBook',
  'IconSettingsSliderHor', 'IconCode', 'IconSushi', 'IconSplit', 'IconSidebar', 'IconCrossMedium', 'IconEyeOpen',
  'IconEyeSlash', 'IconCircleInfo', 'IconExclamationTriangle', 'IconPlay', 'IconPause', 'IconVolumeFull', 'IconVolumeHalf',
  'IconVolumeMinimum', 'IconVolumeOff', 'IconBack10s', 'IconForwards10s', 'IconDownsize', 'IconHammer2', 'IconPaintBrush',
  'IconMegaphone', 'IconPeople', 'IconScreenPlay'];
const FILLED = ['IconArrowRotateClockwise', 'IconCheckCircle2', 'IconCloud', 'IconVideoClip', 'IconGamecontroller',
  'IconSettingsGear4', 'IconChat', 'IconCircleInfo', 'IconExclamationTriangle'];

test('the icon module holds the 51 icons in order, nine with a filled variant, all frozen', () => {
  assert.deepEqual(Object.keys(icons), NAMES);
  for (const [name, icon] of Object.entries(icons)) {
    assert.ok(Object.isFrozen(icon), name);
    assert.equal(icon.name, name);
    assert.equal(icon.viewBox, '0 0 24 24');
    assert.equal(icon.variant, 'round-outlined-radius-3-stroke-1.5');
    assert.equal(icon.solidVariant, 'solid-stroke-1.5-corner-medium');
    assert.equal(icon.solid !== icon, FILLED.includes(name), name);
    assert.ok(icon.svg.startsWith('<svg') && icon.svg.endsWith('</svg>'));
    assert.equal(icon.attributes['stroke-width'], '1.75', `${name}: canonical stroke width`);
  }
});

test('a filled shape without its own stroke drops the stroke attributes of the svg tag', () => {
  const mixed = canonicalIcon('X', 'v', '<path fill="currentColor" d="M0 0h4v4z"/><path d="M1 1h2"/>');
  assert.equal(mixed.attributes.stroke, undefined);
  assert.equal(mixed.attributes['stroke-linecap'], undefined);
  assert.equal(mixed.attributes.fill, 'none');
  const stroked = canonicalIcon('Y', 'v', '<path fill="currentColor" stroke="red" d="M0 0h4v4z"/>');
  assert.equal(stroked.attributes.stroke, 'currentColor');
  assert.equal(stroked.svg, `${OUTLINE_TAG.replace('1.5', '1.75').slice(0, -1)}><path fill="currentColor" stroke="red" d="M0 0h4v4z"/></svg>`);
  assert.equal(icons.IconCheckCircle2.solid.attributes.stroke, undefined);
});

test('malformed sources fail when the module loads', () => {
  const rows = [
    ['<svg', 'invalid canonical icon source... /ᐠ - ˕ -マ'],
    ['<svg viewBox="0 0 24 24"><path/>', 'invalid canonical icon source... /ᐠ - ˕ -マ'],
    ['<svg fill="none"><path d="M0 0"/></svg>', 'canonical icon is missing a viewbox... /ᐠ - ˕ -マ'],
  ];
  for (const [source, message] of rows) assert.throws(() => iconRecord('Bad', source), { message });
});

test('icon markup: sized, hidden from assistive technology, style escaped', () => {
  const markup = iconMarkup('IconCrossMedium', { size: 20, style: 'color: "red" <b>&' });
  assert.match(markup, /^<svg [^>]*width="20" height="20" aria-hidden="true" style="color: &quot;red&quot; &lt;b&gt;&amp;">/);
  assert.ok(markup.endsWith('</svg>'));
  assert.match(iconMarkup('IconCheckCircle2', { solid: true }), /fill="currentColor"/);
  assert.equal(iconMarkup('NoSuchIcon'), '');
  assert.equal(iconMarkup('constructor'), '');
});
