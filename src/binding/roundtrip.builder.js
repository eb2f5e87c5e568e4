// A roundtrip check's result: {ok, sizeBytes, firstDiffByte}.
(function (n) {
  'use strict';
  return { ok: n[0] !== 0, sizeBytes: n[1] >>> 0, firstDiffByte: n[2] | 0 };
});
