// The parseTextureTransformSequence result, from the run
// texture_transform_sequence_to_js writes: offsetStreamEnd,
// scaleStreamOffset, the offset frame count and time, u, v of each offset
// frame, then the scale frame count and time, sx, sy, sz of each scale frame.
(function (n, b, v) {
  'use strict';
  const offsetStreamEnd = n[0];
  const scaleStreamOffset = n[1];
  let k = 2;
  let count = n[k++];
  const offsetFrames = [];
  offsetFrames.length = count;
  for (let i = 0; i < count; i++, k += 3) offsetFrames[i] = { time: n[k], u: n[k + 1], v: n[k + 2] };
  count = n[k++];
  const scaleFrames = [];
  scaleFrames.length = count;
  for (let i = 0; i < count; i++, k += 4) scaleFrames[i] = { time: n[k], sx: n[k + 1], sy: n[k + 2], sz: n[k + 3] };
  return { offsetStreamEnd, scaleStreamOffset, offsetFrames, scaleFrames };
})
