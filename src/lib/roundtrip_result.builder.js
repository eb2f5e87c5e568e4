// The result of a round-trip check, from the run roundtrip_result_to_js
// writes: ok (1 or 0), sizeBytes, firstDiffByte.
(function (n, b, v) {
  'use strict';
  return { ok: n[0] !== 0, sizeBytes: n[1] >>> 0, firstDiffByte: n[2] | 0 };
})
