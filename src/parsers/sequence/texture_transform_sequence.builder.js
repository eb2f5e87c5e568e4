// The parseTextureTransformSequence result, from the run
// texture_transform_sequence_to_js writes: offsetStreamEnd,
// scaleStreamOffset, the offset frame count and time, u, v of each offset
// frame, then the scale frame count and time, sx, sy, sz of each scale frame.
// Integers go through >>> 0 (unsigned fields) or | 0 (signed ones), which
// leaves their values as they are but lets the engine keep them as small
// integers instead of a boxed double per property.
(function (n, b, v) {
  'use strict';
  // A list longer than this is sized before it is filled (setting the length
  // is a runtime call, worth it where it saves the regrowths).
  const LONG = 16;
  const offsetStreamEnd = n[0] >>> 0;
  const scaleStreamOffset = n[1] >>> 0;
  let k = 2;
  let count = n[k++];
  const offsetFrames = [];
  if (count > LONG) offsetFrames.length = count;
  for (let i = 0; i < count; i++, k += 3) offsetFrames[i] = { time: n[k] >>> 0, u: n[k + 1], v: n[k + 2] };
  count = n[k++];
  const scaleFrames = [];
  if (count > LONG) scaleFrames.length = count;
  for (let i = 0; i < count; i++, k += 4) {
    scaleFrames[i] = { time: n[k] >>> 0, sx: n[k + 1], sy: n[k + 2], sz: n[k + 3] };
  }
  return { offsetStreamEnd, scaleStreamOffset, offsetFrames, scaleFrames };
})
