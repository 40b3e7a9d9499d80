// Quality levels as the viewer sees them, and the choice of one against the
// quality setting.

const mbps = (bitrate) => `${(bitrate / 1e6).toFixed(1)} mbps`;

export function qualityLabel(height, bitrate) {
  if (height > 0) {
    const name = height === 2160 ? '4k' : `${height}p`;
    return bitrate > 0 ? `${name} · ${mbps(bitrate)}` : name;
  }
  return bitrate > 0 ? mbps(bitrate) : 'source';
}

export const shortQualityLabel = (label) => String(label ?? '').split(' · ')[0];

const positive = (value) => (Number.isFinite(value) && value > 0 ? value : 0);

// One option per hls.js level, tallest and then richest first.
export function qualityOptions(levels) {
  return (Array.isArray(levels) ? levels : [])
    .map((level, index) => {
      const height = positive(level?.height);
      const bitrate = positive(level?.bitrate);
      return { index, width: positive(level?.width), height, bitrate, label: qualityLabel(height, bitrate) };
    })
    .sort((a, b) => b.height - a.height || b.bitrate - a.bitrate);
}

const byHeightThenBitrate = (a, b) => a.height - b.height || a.bitrate - b.bitrate;

export function pickQualityLevel(preference, options) {
  if (preference === 'auto' || !Array.isArray(options) || options.length === 0) return -1;
  const wanted = Number.parseInt(String(preference), 10);
  if (!options.some((option) => option.height > 0)) {
    return options.reduce((low, option) => (option.bitrate < low.bitrate ? option : low)).index;
  }
  const fitting = options.filter((option) => option.height > 0 && option.height <= wanted);
  if (fitting.length > 0) return fitting.reduce((best, o) => (byHeightThenBitrate(o, best) > 0 ? o : best)).index;
  return options.reduce((low, o) => (byHeightThenBitrate(o, low) < 0 ? o : low)).index;
}

// A fixed quality setting (not "auto" or "2160p", which ask for the best
// there is) that no level of the source has.
export function qualitySettingUnavailable(setting, options) {
  if (setting === 'auto' || setting === '2160p' || !Array.isArray(options) || options.length === 0) return false;
  const height = Number.parseInt(String(setting), 10);
  return !options.some((option) => option.height === height);
}

export function isValidLevel(level, indices) {
  return Number.isInteger(level) && level >= -1 && (level === -1 || indices.includes(level));
}

// Sets the level hls.js loads next; the switch happens at a fragment boundary.
export function applyQualityLevel(hls, level, indices) {
  if (!isValidLevel(level, indices)) return false;
  if (hls && hls.manualLevel !== level) hls.nextLevel = level;
  return true;
}

// Paused, nothing is being requested: the switch waits for playback.
export function qualityMenuLabel({ options, selected, active, automatic }, paused = false) {
  const option = (index) => options.find((o) => o.index === index);
  if (selected >= 0 && option(selected)) {
    const label = shortQualityLabel(option(selected).label);
    return selected === active || paused ? label : `requesting: ${label}`;
  }
  const auto = option(automatic);
  return auto ? `auto · ${shortQualityLabel(auto.label)}` : 'auto';
}
