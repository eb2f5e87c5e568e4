// The parseTextureMeta result: width, height and format from the run. The
// integers go through >>> 0, which keeps their values and lets the engine
// hold them as small integers.
(function (n, b, v) {
  'use strict';
  return { width: n[0] >>> 0, height: n[1] >>> 0, format: n[2] >>> 0 };
})
