// Spatial navigation: from the focused control's centre, the control that
// lies furthest in the pressed direction's way and least off its line. The
// cross-axis weight keeps a move on its row or column even when a control on
// the next one is nearer in a straight line.

export const MIN_OFFSET = 8;
export const CROSS_WEIGHT = 2.2;

const AXES = {
  left: { along: (dx) => -dx, across: (_, dy) => dy, ahead: (dx) => dx < -MIN_OFFSET },
  right: { along: (dx) => dx, across: (_, dy) => dy, ahead: (dx) => dx > MIN_OFFSET },
  up: { along: (_, dy) => -dy, across: (dx) => dx, ahead: (_, dy) => dy < -MIN_OFFSET },
  down: { along: (_, dy) => dy, across: (dx) => dx, ahead: (_, dy) => dy > MIN_OFFSET },
};

export const centreOf = (box) => ({ x: box.left + box.width / 2, y: box.top + box.height / 2 });

// candidates: [{x, y, ...}] centres in document order; gives the chosen one or null.
export function pickSpatialTarget(origin, candidates, direction) {
  const axis = AXES[direction];
  if (!axis) return null;
  let best = null;
  let bestScore = Infinity;
  for (const candidate of candidates) {
    const dx = candidate.x - origin.x;
    const dy = candidate.y - origin.y;
    if (!axis.ahead(dx, dy)) continue;
    const score = Math.abs(axis.along(dx, dy)) + CROSS_WEIGHT * Math.abs(axis.across(dx, dy));
    if (score < bestScore) {
      best = candidate;
      bestScore = score;
    }
  }
  return best;
}
