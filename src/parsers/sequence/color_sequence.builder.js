// The parseColorSequence result, from the run color_sequence_to_js writes:
// the frame count, then time and color of each frame.
(function (n, b, v) {
  'use strict';
  const count = n[0];
  const frames = [];
  frames.length = count;
  for (let i = 0, k = 1; i < count; i++, k += 2) frames[i] = { time: n[k], color: n[k + 1] };
  return { frames };
})
