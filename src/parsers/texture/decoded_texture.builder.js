// The decodeTexture result: width, height and format from the run, the
// RGBA Buffer as the one side value.
(function (n, b, v) {
  'use strict';
  return { width: n[0], height: n[1], format: n[2], rgba: v[0] };
})
