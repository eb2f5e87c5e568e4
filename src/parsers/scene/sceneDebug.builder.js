// Makes the debug view of a scene's object tree from the numbers that
// scene_js.cpp writes (write_debug_nodes there gives a node's layout): its
// texts, its 35 numbers, then its children.
(function (n, b) {
  'use strict';
  let i = 0;
  let at = 0;

  function text() {
    const length = n[i++];
    return b.utf8Slice(at, (at += length));
  }

  function numbers(count) {
    const out = [];
    for (let k = 0; k < count; k++) out.push(n[i + k]);
    i += count;
    return out;
  }

  // A meaning is its index among the meanings seen so far; a new one is
  // followed by its text.
  const meanings = [];
  function meaning() {
    const k = n[i++];
    if (k === meanings.length) meanings.push(text());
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
        depth: n[o],
        interType: n[o + 1],
        modelIndex: n[o + 2],
        modelId: n[o + 3],
        objSize: n[o + 4],
        childCount: n[o + 5],
        consumedBytes: n[o + 6],
        rawPositionFile: [n[o + 7], n[o + 8], n[o + 9]],
        positionThree: [n[o + 10], n[o + 11], n[o + 12]],
        rawQuatI16: [n[o + 13], n[o + 14], n[o + 15], n[o + 16]],
        quatDecodedBeforeNormalize: [n[o + 17], n[o + 18], n[o + 19], n[o + 20]],
        quatNormalized: [n[o + 21], n[o + 22], n[o + 23], n[o + 24]],
        extraOffset67: [n[o + 25], n[o + 26], n[o + 27], n[o + 28]],
        extraAsFloat: n[o + 29],
        extraMeaning,
        computedRotation: [n[o + 30], n[o + 31], n[o + 32], n[o + 33]],
        computedScale: n[o + 34],
        children: nodes(),
      };
      if (rawBytesHex !== undefined) node.rawBytesHex = rawBytesHex;
      out.push(node);
    }
    return out;
  }

  const modelIds = numbers(n[i++]);
  return { modelIds, ambientColor: numbers(3), bgColor: numbers(3), objects: nodes(), totalObjects: n[i] };
});
