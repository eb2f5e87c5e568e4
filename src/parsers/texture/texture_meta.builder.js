// The parseTextureMeta result: width, height and format from the run.
(function (n, b, v) {
  'use strict';
  return { width: n[0], height: n[1], format: n[2] };
})
