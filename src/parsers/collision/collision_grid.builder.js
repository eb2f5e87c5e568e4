// The parseCollisionGrid result: width and height from the run, the cell
// Buffer as the one side value.
(function (n, b, v) {
  'use strict';
  return { width: n[0], height: n[1], grid: v[0] };
})
