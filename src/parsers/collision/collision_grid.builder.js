// The parseCollisionGrid result: width and height from the run, the cell
// Buffer as the one side value. The integers go through >>> 0, which keeps
// their values and lets the engine hold them as small integers.
(function (n, b, v) {
  'use strict';
  return { width: n[0] >>> 0, height: n[1] >>> 0, grid: v[0] };
})
