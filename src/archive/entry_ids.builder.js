// VeskArchive's entryIds(): the id count, then the ids, as a plain array.
(function (n, b, v) {
  'use strict';
  // A list longer than this is sized before it is filled (setting the length
  // is a runtime call, worth it where it saves the regrowths).
  const LONG = 16;
  const count = n[0];
  const ids = [];
  if (count > LONG) ids.length = count;
  for (let i = 0; i < count; i++) ids[i] = n[i + 1] >>> 0;
  return ids;
})
