// The interface's icons, drawn for it on a 24 by 24 grid: outline shapes (in
// the standard outline tag) and, for nine of them, a filled variant. The
// module's default export maps each icon's name to its frozen record.
import { iconRecord } from './canonicalIcon.js';

const FILLED_TAG = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none">';
const filled = (shapes) => `${FILLED_TAG}${shapes}</svg>`;

const OUTLINES = [
  ['IconArrowCornerUpLeft', '<path d="M9 14 4 9l5-5"/><path d="M4 9h10.5a5.5 5.5 0 0 1 0 11H11"/>'],
  ['IconArrowRotateClockwise', '<path d="M20 12a8 8 0 1 1-2.34-5.66"/><path d="M20 4v4.5h-4.5"/>'],
  ['IconCheckCircle2', '<circle cx="12" cy="12" r="9"/><path d="m8.5 12.5 2.5 2.5 4.5-5.5"/>'],
  ['IconArrowLeft', '<path d="M19 12H5"/><path d="m11 6-6 6 6 6"/>'],
  ['IconChevronBottom', '<path d="m6 9.5 6 6 6-6"/>'],
  ['IconArrowRight', '<path d="M5 12h14"/><path d="m13 6 6 6-6 6"/>'],
  ['IconCloud', '<path d="M7 18.5h10a4 4 0 0 0 .6-7.96A6 6 0 0 0 6.2 9.6 4.5 4.5 0 0 0 7 18.5Z"/>'],
  ['IconGlobe', '<circle cx="12" cy="12" r="9"/><path d="M3 12h18"/><path d="M12 3c2.5 2.6 3.75 5.6 3.75 9S14.5 18.4 12 21c-2.5-2.6-3.75-5.6-3.75-9S9.5 5.6 12 3Z"/>'],
  ['IconFullScreen', '<path d="M4 9V6a2 2 0 0 1 2-2h3"/><path d="M15 4h3a2 2 0 0 1 2 2v3"/><path d="M20 15v3a2 2 0 0 1-2 2h-3"/><path d="M9 20H6a2 2 0 0 1-2-2v-3"/>'],
  ['IconVideoClip', '<rect x="3" y="5" width="18" height="14" rx="3"/><path d="m10 9.5 4.5 2.5-4.5 2.5Z"/>'],
  ['IconGamecontroller', '<path d="M7.5 7h9a4.5 4.5 0 0 1 4.4 5.5l-.8 3.6a2.4 2.4 0 0 1-4.1 1.1L14 15h-4l-2 2.2a2.4 2.4 0 0 1-4.1-1.1l-.8-3.6A4.5 4.5 0 0 1 7.5 7Z"/><path d="M8 10v3"/><path d="M6.5 11.5h3"/><path d="M15.5 11h.01"/><path d="M17 12.5h.01"/>'],
  ['IconSettingsGear4', '<circle cx="12" cy="12" r="3"/><path d="M10.3 3.5h3.4l.5 2.3 1.7 1 2.2-.8 1.7 2.9-1.7 1.6v2l1.7 1.6-1.7 2.9-2.2-.8-1.7 1-.5 2.3h-3.4l-.5-2.3-1.7-1-2.2.8-1.7-2.9L5.9 13v-2L4.2 9.4l1.7-2.9 2.2.8 1.7-1Z"/>'],
  ['IconGhost', '<path d="M5 20V11a7 7 0 0 1 14 0v9l-2.33-1.5L14.33 20 12 18.5 9.67 20l-2.34-1.5Z"/><path d="M9.5 10.5h.01"/><path d="M14.5 10.5h.01"/>'],
  ['IconHeart', '<path d="M12 19.5s-7.5-4.3-7.5-10A4.2 4.2 0 0 1 12 7a4.2 4.2 0 0 1 7.5 2.5c0 5.7-7.5 10-7.5 10Z"/>'],
  ['IconFaceSmilePlus', '<path d="M20.8 11A9 9 0 1 1 13 3.06"/><path d="M8.5 14.5a4.5 4.5 0 0 0 7 0"/><path d="M9 10h.01"/><path d="M15 10h.01"/><path d="M19 2v6"/><path d="M16 5h6"/>'],
  ['IconHomeOpen', '<path d="M4 10.5 12 4l8 6.5V19a1.5 1.5 0 0 1-1.5 1.5H15V15h-6v5.5H5.5A1.5 1.5 0 0 1 4 19Z"/>'],
  ['IconImageAltText', '<rect x="3" y="4" width="18" height="16" rx="3"/><circle cx="9" cy="9.5" r="1.5"/><path d="m3.5 17 5-5 4 4 2.5-2.5L20.5 19"/>'],
  ['IconChainLink4', '<path d="M10 14a4 4 0 0 0 5.66 0l3-3a4 4 0 0 0-5.66-5.66l-1 1"/><path d="M14 10a4 4 0 0 0-5.66 0l-3 3a4 4 0 0 0 5.66 5.66l1-1"/>'],
  ['IconMagnifyingGlass2', '<circle cx="10.5" cy="10.5" r="6.5"/><path d="m15.5 15.5 4.5 4.5"/>'],
  ['IconAudio', '<path d="M4 10v4"/><path d="M8 7v10"/><path d="M12 4v16"/><path d="M16 8v8"/><path d="M20 11v2"/>'],
  ['IconColorPalette', '<path d="M12 3a9 9 0 0 0 0 18c1.1 0 1.7-.9 1.4-1.9l-.4-1.2a1.6 1.6 0 0 1 1.5-2.1H17a4 4 0 0 0 4-4c0-4.9-4-8.8-9-8.8Z"/><path d="M7.5 11h.01"/><path d="M10 7.5h.01"/><path d="M14.5 7.5h.01"/>'],
  ['IconPencil', '<path d="M4 20h4L19 9a2.83 2.83 0 0 0-4-4L4 16Z"/><path d="m13.5 6.5 4 4"/>'],
  ['IconPlusMedium', '<path d="M12 6v12"/><path d="M6 12h12"/>'],
  ['IconPuzzle', '<path d="M5 8h3a2 2 0 1 1 4 0h3v3a2 2 0 1 1 0 4v3h-3a2 2 0 1 0-4 0H5v-3a2 2 0 1 0 0-4Z"/>'],
  ['IconBubbleText', '<path d="M20 12a8 8 0 0 1-11.6 7.1L4 20l.9-4.4A8 8 0 1 1 20 12Z"/><path d="M9 10.5h6"/><path d="M9 13.5h4"/>'],
  ['IconChat', '<path d="M6 4h12a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-7l-4 3.5V17H6a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2Z"/>'],
  ['IconBook', '<path d="M12 6.5C10.3 5 7.8 4.5 4 4.5v14c3.8 0 6.3.5 8 2 1.7-1.5 4.2-2 8-2v-14c-3.8 0-6.3.5-8 2Z"/><path d="M12 6.5v14"/>'],
  ['IconSettingsSliderHor', '<path d="M4 7h9"/><path d="M17 7h3"/><circle cx="15" cy="7" r="2"/><path d="M4 17h3"/><path d="M11 17h9"/><circle cx="9" cy="17" r="2"/>'],
  ['IconCode', '<path d="m8 7-5 5 5 5"/><path d="m16 7 5 5-5 5"/><path d="m14 4-4 16"/>'],
  ['IconSushi', '<ellipse cx="12" cy="9" rx="8" ry="4"/><path d="M4 9v6c0 2.2 3.6 4 8 4s8-1.8 8-4V9"/><ellipse cx="12" cy="9" rx="3.5" ry="1.6"/>'],
  ['IconSplit', '<path d="M12 20v-7L6 7"/><path d="M12 13l6-6"/><path d="M4 4h4v4"/><path d="M20 4h-4v4"/>'],
  ['IconSidebar', '<rect x="3" y="4" width="18" height="16" rx="3"/><path d="M9 4v16"/>'],
  ['IconCrossMedium', '<path d="m7 7 10 10"/><path d="M17 7 7 17"/>'],
  ['IconEyeOpen', '<path d="M2.5 12S6 5.5 12 5.5 21.5 12 21.5 12 18 18.5 12 18.5 2.5 12 2.5 12Z"/><circle cx="12" cy="12" r="3"/>'],
  ['IconEyeSlash', '<path d="M9.9 5.8A9.7 9.7 0 0 1 12 5.5c6 0 9.5 6.5 9.5 6.5a17 17 0 0 1-2.4 3.2"/><path d="M6.2 7.7A16.6 16.6 0 0 0 2.5 12s3.5 6.5 9.5 6.5a9.6 9.6 0 0 0 5-1.4"/><path d="M9.9 9.9a3 3 0 0 0 4.2 4.2"/><path d="m3 3 18 18"/>'],
  ['IconCircleInfo', '<circle cx="12" cy="12" r="9"/><path d="M12 11v5"/><path d="M12 8h.01"/>'],
  ['IconExclamationTriangle', '<path d="M10.3 4.3a2 2 0 0 1 3.4 0l7.5 13A2 2 0 0 1 19.5 20h-15a2 2 0 0 1-1.7-2.7Z"/><path d="M12 9.5v4"/><path d="M12 16.5h.01"/>'],
  ['IconPlay', '<path d="M8 5.5v13a1 1 0 0 0 1.5.86l10.4-6.5a1 1 0 0 0 0-1.72L9.5 4.64A1 1 0 0 0 8 5.5Z"/>'],
  ['IconPause', '<rect x="6.5" y="5" width="3.5" height="14" rx="1"/><rect x="14" y="5" width="3.5" height="14" rx="1"/>'],
  ['IconVolumeFull', '<path d="M4 9.5h3L11.5 5v14L7 14.5H4Z"/><path d="M15 9a4 4 0 0 1 0 6"/><path d="M17.5 6.5a7.5 7.5 0 0 1 0 11"/>'],
  ['IconVolumeHalf', '<path d="M5 9.5h3L12.5 5v14L8 14.5H5Z"/><path d="M16 9a4 4 0 0 1 0 6"/>'],
  ['IconVolumeMinimum', '<path d="M7 9.5h3L14.5 5v14L10 14.5H7Z"/>'],
  ['IconVolumeOff', '<path d="M4 9.5h3L11.5 5v14L7 14.5H4Z"/><path d="m15.5 9.5 5 5"/><path d="m20.5 9.5-5 5"/>'],
  ['IconBack10s', '<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3"/><path d="M4.5 4v3.5H8"/><path d="M10 10v5"/><path d="M14 10a1.5 1.5 0 0 1 1.5 1.5v2a1.5 1.5 0 0 1-3 0v-2A1.5 1.5 0 0 1 14 10Z"/>'],
  ['IconForwards10s', '<path d="M19.5 12a7.5 7.5 0 1 1-2.2-5.3"/><path d="M19.5 4v3.5H16"/><path d="M9.5 10v5"/><path d="M13.5 10a1.5 1.5 0 0 1 1.5 1.5v2a1.5 1.5 0 0 1-3 0v-2a1.5 1.5 0 0 1 1.5-1.5Z"/>'],
  ['IconDownsize', '<path d="M9 4v3a2 2 0 0 1-2 2H4"/><path d="M15 4v3a2 2 0 0 0 2 2h3"/><path d="M15 20v-3a2 2 0 0 1 2-2h3"/><path d="M9 20v-3a2 2 0 0 0-2-2H4"/>'],
  ['IconHammer2', '<path d="m13 7 4 4"/><path d="M9.5 3.5h5l3 3-3.5 3.5-6.5-6.5Z"/><path d="m11 8.5-7 7a1.5 1.5 0 0 0 0 2.1l.4.4a1.5 1.5 0 0 0 2.1 0l7-7"/>'],
  ['IconPaintBrush', '<path d="M19.5 4.5a1.7 1.7 0 0 0-2.4 0l-7.6 7.6 2.4 2.4 7.6-7.6a1.7 1.7 0 0 0 0-2.4Z"/><path d="M9.5 12.1a3 3 0 0 0-3.6 2.4L5 19l4.5-.9a3 3 0 0 0 2.4-3.6"/>'],
  ['IconMegaphone', '<path d="M4 10v4a1 1 0 0 0 1 1h2l9 4.5v-15L7 9H5a1 1 0 0 0-1 1Z"/><path d="M7 15v3.5a1.5 1.5 0 0 0 3 0V16.5"/><path d="M19 10v4"/>'],
  ['IconPeople', '<circle cx="9" cy="8" r="3.5"/><path d="M3 19.5a6 6 0 0 1 12 0"/><path d="M15.5 4.7a3.5 3.5 0 0 1 0 6.6"/><path d="M17.5 14a6 6 0 0 1 3.5 5.5"/>'],
  ['IconScreenPlay', '<rect x="3" y="4" width="18" height="13" rx="3"/><path d="M8 21h8"/><path d="m10.5 8.5 4 2-4 2Z"/>'],
];

const FILLED = {
  IconArrowRotateClockwise: filled('<path fill="currentColor" d="M12 3a9 9 0 0 1 6.4 2.6V3.8a1 1 0 1 1 2 0V9a1 1 0 0 1-1 1h-5.2a1 1 0 1 1 0-2h2.8A7 7 0 1 0 19 12a1 1 0 1 1 2 0 9 9 0 1 1-9-9Z"/>'),
  IconCheckCircle2: filled('<path fill="currentColor" d="M12 2.5a9.5 9.5 0 1 1 0 19 9.5 9.5 0 0 1 0-19Zm4.3 6.9a1 1 0 0 0-1.4.1l-3.9 4.6-1.8-1.8a1 1 0 1 0-1.4 1.4l2.6 2.6a1 1 0 0 0 1.5-.1l4.5-5.4a1 1 0 0 0-.1-1.4Z"/>'),
  IconCloud: filled('<path fill="currentColor" d="M12 5a6.5 6.5 0 0 1 6.2 4.6A4.7 4.7 0 0 1 17 19H7a5 5 0 0 1-1.3-9.8A6.5 6.5 0 0 1 12 5Z"/>'),
  IconVideoClip: filled('<path fill="currentColor" d="M6 4.5h12a3.5 3.5 0 0 1 3.5 3.5v8a3.5 3.5 0 0 1-3.5 3.5H6A3.5 3.5 0 0 1 2.5 16V8A3.5 3.5 0 0 1 6 4.5Zm4 5v5a.6.6 0 0 0 .9.5l4.4-2.5a.6.6 0 0 0 0-1L10.9 9a.6.6 0 0 0-.9.5Z"/>'),
  IconGamecontroller: filled('<path fill="currentColor" d="M7.5 6.5h9a5 5 0 0 1 4.9 6.1l-.8 3.6a2.9 2.9 0 0 1-4.9 1.3l-1.9-2h-3.6l-1.9 2a2.9 2.9 0 0 1-4.9-1.3l-.8-3.6a5 5 0 0 1 4.9-6.1Zm.5 3a.75.75 0 0 0-.75.75v1h-1a.75.75 0 0 0 0 1.5h1v1a.75.75 0 0 0 1.5 0v-1h1a.75.75 0 0 0 0-1.5h-1v-1A.75.75 0 0 0 8 9.5Zm7.5 0a1 1 0 1 0 0 2 1 1 0 0 0 0-2Zm1.5 2.5a1 1 0 1 0 0 2 1 1 0 0 0 0-2Z"/>'),
  IconSettingsGear4: filled('<path fill="currentColor" d="M10.3 2.75h3.4a.75.75 0 0 1 .73.6l.43 1.92 1.3.77 1.9-.66a.75.75 0 0 1 .9.33l1.7 2.94a.75.75 0 0 1-.14.93L19.1 11v2l1.42 1.42a.75.75 0 0 1 .14.93l-1.7 2.94a.75.75 0 0 1-.9.33l-1.9-.66-1.3.77-.43 1.92a.75.75 0 0 1-.73.6h-3.4a.75.75 0 0 1-.73-.6l-.43-1.92-1.3-.77-1.9.66a.75.75 0 0 1-.9-.33l-1.7-2.94a.75.75 0 0 1 .14-.93L4.9 13v-2L3.48 9.58a.75.75 0 0 1-.14-.93l1.7-2.94a.75.75 0 0 1 .9-.33l1.9.66 1.3-.77.43-1.92a.75.75 0 0 1 .73-.6ZM12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6Z"/>'),
  IconChat: filled('<path fill="currentColor" d="M6 3.5h12A2.5 2.5 0 0 1 20.5 6v9a2.5 2.5 0 0 1-2.5 2.5h-6.8l-4.2 3.6a.75.75 0 0 1-1.25-.57V17.5H6A2.5 2.5 0 0 1 3.5 15V6A2.5 2.5 0 0 1 6 3.5Z"/>'),
  IconCircleInfo: filled('<path fill="currentColor" d="M12 2.5a9.5 9.5 0 1 1 0 19 9.5 9.5 0 0 1 0-19Zm0 7.75a.75.75 0 0 0-.75.75v5a.75.75 0 0 0 1.5 0v-5a.75.75 0 0 0-.75-.75ZM12 7a1 1 0 1 0 0 2 1 1 0 0 0 0-2Z"/>'),
  IconExclamationTriangle: filled('<path fill="currentColor" d="M10.1 3.9a2.2 2.2 0 0 1 3.8 0l7.6 13.2a2.2 2.2 0 0 1-1.9 3.3H4.4a2.2 2.2 0 0 1-1.9-3.3Zm1.9 5a.75.75 0 0 0-.75.75v4a.75.75 0 0 0 1.5 0v-4A.75.75 0 0 0 12 8.9Zm0 6.6a1 1 0 1 0 0 2 1 1 0 0 0 0-2Z"/>'),
};

const icons = {};
for (const [name, outline] of OUTLINES) icons[name] = iconRecord(name, outline, FILLED[name]);

export default Object.freeze(icons);
