// The parseTextureSequence result, from the run texture_sequence_to_js
// writes: the frame count, then time, textureId and scale of each frame.
(function (n, b, v) {
  'use strict';
  const count = n[0];
  const frames = [];
  frames.length = count;
  for (let i = 0, k = 1; i < count; i++, k += 3) frames[i] = { time: n[k], textureId: n[k + 1], scale: n[k + 2] };
  return { frames };
})
