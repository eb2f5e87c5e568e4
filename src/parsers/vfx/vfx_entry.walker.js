// Reads an effect entry object for serializeVfxEntry, in the order of the
// record descriptions of vfx_schema.h (vfx_js.cpp walks the same
// descriptions over what this writes, so the two change together): every
// property once, each record completely before the next, and nothing after
// the first value that cannot be taken.
//
// The file's value is the walker (w, v, input); its helpers are made once,
// around it, rather than on every call.
//   w      the environment's walk state: w.n is the Float64Array to write
//          into (replaced by a larger one when it fills), w.isArray tells
//          whether a value is an Array as the native reader sees it
//   v      side values, in walk order: the names that are not one of the
//          known ones (read natively as text)
//   input  the entry object
//
// Numbers are written as they are; the native side converts them by field
// kind. A name is its code, or -1 for the next side value. An optional
// record is 0 (absent) or 1 and its fields; a list is its length and its
// elements.
//
// Returns the count of numbers written, or, when a value cannot be taken,
// -1 - that count, with two more side values: where it failed and the value.
// Where is -1 for a number, name or list (the value is that of the field or
// element, undefined when missing), or the nesting depth of a record whose
// value is undefined or null (the entry is depth 0, a header, object or
// patch group 1, their records 2, a configuration variant or colour 3):
// records take no numbers of their own, so several of them can start at the
// same count.
(function () {
  'use strict';
  // The walk in progress; saved and restored around a walk, so that a
  // getter that starts another one leaves this one as it was.
  let w, v, n, p, isArray;
  const stop = {};

  const fail = (where, value) => {
    v.push(where, value);
    throw stop;
  };
  const room = (k) => {
    if (p + k <= n.length) return;
    const bigger = new Float64Array(Math.max(2 * n.length, p + k + 1024));
    bigger.set(n);
    n = bigger;
    w.n = bigger;
  };
  // A record's value: anything but null and undefined has properties to read.
  const rec = (x, depth) => {
    if (x === null || x === undefined) fail(depth, x);
    return x;
  };
  const num = (x) => {
    if (typeof x !== 'number') fail(-1, x);
    n[p++] = x;
  };
  const name = (x, a, b, c, d) => {
    if (typeof x !== 'string') fail(-1, x);
    const code = x === a ? 0 : x === b ? 1 : x === c ? 2 : d !== undefined && x === d ? 3 : -1;
    if (code < 0) v.push(x);
    n[p++] = code;
  };
  const list = (x) => {
    if (!isArray(x)) fail(-1, x);
    return x;
  };
  // A list of numbers: its length, then its elements. Room is made as the
  // elements come (a sparse array may claim 2^32 - 1 of them), at most 64 Ki
  // at a time; between, a plain loop copies them. Lists of integers and of
  // fractions go through two copies of the same loop, so that each sees
  // only a few kinds of array.
  const ints = (x) => {
    const a = list(x);
    const len = a.length;
    room(1);
    n[p++] = len;
    let i = 0;
    while (i < len) {
      if (p === n.length) room(Math.min(len - i, 65536));
      const m = n;
      const stop = Math.min(len, i + (m.length - p));
      let q = p;
      for (; i < stop; i++) {
        const e = a[i];
        if (typeof e !== 'number') {
          p = q;
          fail(-1, e);
        }
        m[q++] = e;
      }
      p = q;
    }
  };
  const floats = (x) => {
    const a = list(x);
    const len = a.length;
    room(1);
    n[p++] = len;
    let i = 0;
    while (i < len) {
      if (p === n.length) room(Math.min(len - i, 65536));
      const m = n;
      const stop = Math.min(len, i + (m.length - p));
      let q = p;
      for (; i < stop; i++) {
        const e = a[i];
        if (typeof e !== 'number') {
          p = q;
          fail(-1, e);
        }
        m[q++] = e;
      }
      p = q;
    }
  };

  const header = (h) => {
    rec(h, 1);
    room(7);
    num(h.vfxId);
    num(h.unk1);
    num(h.unk2);
    num(h.objectCount);
    num(h.unk3);
    num(h.unkId2);
    num(h.unk4);
  };
  const normal = (c) => {
    rec(c, 3);
    room(7);
    num(c.originHeight);
    floats(c.originOffset);
    room(1);
    num(c.targetHeight);
    floats(c.targetOffset);
    room(5);
    num(c.distanceOffset);
    num(c.travelSpeed);
    num(c.heightParabola);
    num(c.unk1);
    num(c.planeParabola);
  };
  const targeted = (c) => {
    rec(c, 3);
    room(2);
    num(c.originHeight);
    num(c.followEntityHeight);
    ints(c.paddingBytes);
  };
  const randomness = (c) => {
    rec(c, 3);
    floats(c.emittersOffset);
    floats(c.emittersRotation);
    floats(c.emittersDistance);
    floats(c.emittersVector);
    ints(c.emittersCount);
    ints(c.particlesRotation);
    ints(c.particlesScale);
    room(8);
    num(c.gravity);
    num(c.firstTickIntensity);
    num(c.intensity);
    num(c.rate);
    num(c.tickDelayMin);
    num(c.tickDelayMax);
    num(c.particleLifespanMin);
    num(c.particleLifespanMax);
  };
  const configuration = (c) => {
    rec(c, 2);
    room(4);
    name(c.kind, 'Normal', 'Targeted', 'Randomness');
    const nv = c.normal;
    if (nv === undefined) n[p++] = 0;
    else {
      n[p++] = 1;
      normal(nv);
    }
    room(1);
    const tv = c.targeted;
    if (tv === undefined) n[p++] = 0;
    else {
      n[p++] = 1;
      targeted(tv);
    }
    room(1);
    const rv = c.randomness;
    if (rv === undefined) n[p++] = 0;
    else {
      n[p++] = 1;
      randomness(rv);
    }
  };
  const animation = (a) => {
    rec(a, 2);
    room(4);
    num(a.unk);
    num(a.length);
    num(a.ticks);
    num(a.speed);
  };
  const patchCount = (c) => {
    rec(c, 2);
    room(3);
    num(c.count);
    num(c.timestampsAddress);
    num(c.valuesAddress);
  };
  const object = (o) => {
    rec(o, 1);
    room(10);
    num(o.ft);
    name(o.objectType, 'Normal', 'Targeted', 'Randomness');
    num(o.cameraLock);
    num(o.onlyOnHit);
    num(o.splitDamage);
    num(o.sourceBlending);
    num(o.destinationBlending);
    num(o.model1Id);
    num(o.model2Id);
    num(o.onTarget);
    configuration(o.configuration);
    animation(o.animationTicksInfo);
    room(9);
    num(o.animOffset);
    num(o.animDuration);
    num(o.flag0);
    name(o.interpolation, 'RunOnce', 'RunOnceAndToFirst', 'Repeat', 'OnlyLast');
    num(o.followPreviousObject);
    num(o.hasDepthTest);
    num(o.hasTransform);
    num(o.flag2);
    num(o.flag3);
    num(o.hasTextureTransform);
    patchCount(o.patchRotationCount);
    patchCount(o.patchScaleCount);
    patchCount(o.patchTranslationCount);
    patchCount(o.patchColorCount);
    patchCount(o.patchTextureCount);
    patchCount(o.patchTextureRotationCount);
    patchCount(o.patchTextureScaleCount);
    patchCount(o.patchTextureTranslateCount);
  };
  const colors = (x) => {
    const a = list(x);
    const len = a.length;
    room(1);
    n[p++] = len;
    for (let i = 0; i < len; i++) {
      const c = rec(a[i], 3);
      room(4);
      num(c.blue);
      num(c.green);
      num(c.red);
      num(c.alpha);
    }
  };
  const group = (g) => {
    rec(g, 1);
    let t = rec(g.rotation, 2);
    ints(t.timestamps);
    floats(t.rotations);
    t = rec(g.scale, 2);
    ints(t.timestamps);
    floats(t.scales);
    t = rec(g.translation, 2);
    ints(t.timestamps);
    floats(t.translations);
    t = rec(g.color, 2);
    ints(t.timestamps);
    colors(t.colors);
    t = rec(g.texture, 2);
    ints(t.timestamps);
    ints(t.textures);
    t = rec(g.textureRotation, 2);
    ints(t.timestamps);
    floats(t.textureRotations);
    t = rec(g.textureScale, 2);
    ints(t.timestamps);
    floats(t.textureScales);
    t = rec(g.textureTranslation, 2);
    ints(t.timestamps);
    floats(t.textureTranslations);
  };
  const each = (x, one) => {
    const a = list(x);
    const len = a.length;
    room(1);
    n[p++] = len;
    for (let i = 0; i < len; i++) one(a[i]);
  };

  return function (walkState, side, input) {
    const outer = [w, v, n, p, isArray];
    w = walkState;
    v = side;
    n = w.n;
    p = 0;
    isArray = w.isArray;
    try {
      rec(input, 0);
      header(input.header);
      each(input.objects, object);
      each(input.patches, group);
      return p;
    } catch (e) {
      if (e === stop) return -1 - p;
      throw e;
    } finally {
      [w, v, n, p, isArray] = outer;
    }
  };
})()
