// A plain array of unsigned 32-bit numbers: the count, then the numbers.
// Grown by index, so no Array method a script may have replaced takes part.
(function (n) {
  'use strict';
  const count = n[0];
  const out = [];
  for (let k = 0; k < count; k++) out[k] = n[k + 1] >>> 0;
  return out;
});
