// The parseColorSequence result, from the run color_sequence_to_js writes:
// the frame count, then time and color of each frame.
// Integers go through >>> 0 (unsigned fields) or | 0 (signed ones), which
// leaves their values as they are but lets the engine keep them as small
// integers instead of a boxed double per property.
(function (n, b, v) {
  'use strict';
  // A list longer than this is sized before it is filled (setting the length
  // is a runtime call, worth it where it saves the regrowths).
  const LONG = 16;
  const count = n[0];
  const frames = [];
  if (count > LONG) frames.length = count;
  for (let i = 0, k = 1; i < count; i++, k += 2) frames[i] = { time: n[k] >>> 0, color: n[k + 1] >>> 0 };
  return { frames };
})
