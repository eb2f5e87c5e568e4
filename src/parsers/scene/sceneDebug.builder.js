// Makes the debug view of a scene's object tree from the numbers that
// scene_js.cpp writes (write_debug_nodes there gives a node's layout: its
// texts, its 35 numbers, then its children). Made the way scene.builder.js
// is: helpers made once, whole numbers read with `| 0` or `>>> 0`, lists
// grown by index.
(function () {
  'use strict';
  const decode = Function.prototype.call.bind(Buffer.prototype.utf8Slice);
  let n;
  let b;
  let i = 0;
  let at = 0;
  const meanings = [];

  function text() {
    const length = n[i++];
    return decode(b, at, (at += length));
  }

  // A meaning is its index among the meanings seen so far; a new one is
  // followed by its text.
  function meaning() {
    const k = n[i++];
    if (k === meanings.length) meanings[k] = text();
    return meanings[k];
  }

  function nodes() {
    const count = n[i++];
    const out = [];
    for (let k = 0; k < count; k++) {
      const treePath = text();
      const extraMeaning = meaning();
      const rawBytesHex = n[i++] ? text() : undefined;
      const o = i;
      i += 35;
      const node = {
        treePath,
        depth: n[o] >>> 0,
        interType: n[o + 1] >>> 0,
        modelIndex: n[o + 2] >>> 0,
        modelId: n[o + 3] | 0,
        objSize: n[o + 4] >>> 0,
        childCount: n[o + 5] >>> 0,
        consumedBytes: n[o + 6] >>> 0,
        rawPositionFile: [n[o + 7], n[o + 8], n[o + 9]],
        positionThree: [n[o + 10], n[o + 11], n[o + 12]],
        rawQuatI16: [n[o + 13] | 0, n[o + 14] | 0, n[o + 15] | 0, n[o + 16] | 0],
        quatDecodedBeforeNormalize: [n[o + 17], n[o + 18], n[o + 19], n[o + 20]],
        quatNormalized: [n[o + 21], n[o + 22], n[o + 23], n[o + 24]],
        extraOffset67: [n[o + 25] | 0, n[o + 26] | 0, n[o + 27] | 0, n[o + 28] | 0],
        extraAsFloat: n[o + 29],
        extraMeaning,
        computedRotation: [n[o + 30], n[o + 31], n[o + 32], n[o + 33]],
        computedScale: n[o + 34],
        children: nodes(),
      };
      if (rawBytesHex !== undefined) node.rawBytesHex = rawBytesHex;
      out[k] = node;
    }
    return out;
  }

  return function (numbers, bytes) {
    n = numbers;
    b = bytes;
    i = 0;
    at = 0;
    meanings.length = 0;
    const modelIds = [];
    const count = n[i++];
    for (let k = 0; k < count; k++) modelIds[k] = n[i + k] | 0;
    const o = i + count;
    i = o + 6;
    const result = {
      modelIds,
      ambientColor: [n[o], n[o + 1], n[o + 2]],
      bgColor: [n[o + 3], n[o + 4], n[o + 5]],
      objects: nodes(),
      totalObjects: n[i] >>> 0,
    };
    n = undefined;
    b = undefined;
    return result;
  };
})();
