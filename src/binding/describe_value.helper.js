// describe(value, limit), which describe_value (boundary_js.cpp) calls for
// the value a message shows.
// What JSON.stringify(value) gives, written out only up to `limit` code units
// and then cut with "..."; a function's name; a BigInt's digits. A Buffer is
// written as its toJSON() would be without making that array, typed arrays
// and arrays are walked by index, so a 64 MiB Buffer or a sparse Array(1e8)
// costs what the shown prefix costs. Gives undefined where JSON.stringify
// would (or where it would throw: a cycle, a BigInt inside): the caller then
// names the type.
(function () {
  'use strict';
  const bufferToJSON = typeof Buffer === 'function' ? Buffer.prototype.toJSON : undefined;
  const isBuffer = typeof Buffer === 'function' ? Buffer.isBuffer : () => false;
  const typedLength = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'length').get;
  // A boxed primitive is known by its internal slot, as JSON.stringify knows
  // it: each valueOf accepts only its own kind of box. Object.prototype.toString
  // would go by Symbol.toStringTag, which any object may set or make throw.
  const boxes = [
    [Number.prototype.valueOf, (v) => Number(v)],
    [String.prototype.valueOf, (v) => String(v)],
    [Boolean.prototype.valueOf, (v) => Boolean.prototype.valueOf.call(v)],
    [BigInt.prototype.valueOf, (v) => BigInt.prototype.valueOf.call(v)],
  ];
  const unbox = (v) => {
    for (const [check, convert] of boxes) {
      try { check.call(v); } catch { continue; }
      return convert(v);
    }
    return v;
  };
  const { isArray } = Array;
  const { keys } = Object;
  const { isView } = ArrayBuffer;
  const bigLimit = 1n << 4096n;
  const STOP = Symbol('stop');
  class BufferData { constructor(b) { this.b = b; } }
  const cut = (s, limit) => {
    if (s.length <= limit) return s;
    let end = limit;
    const last = s.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end--;
    return s.slice(0, end) + '...';
  };
  const shown = (v) => v !== undefined && typeof v !== 'function' && typeof v !== 'symbol';
  return function describe(value, limit) {
    if (typeof value === 'function') {
      const name = value.name;
      return typeof name === 'string' ? cut(name, limit) : undefined;
    }
    if (typeof value === 'bigint') {
      return value < bigLimit && value > -bigLimit ? cut(String(value), limit) : undefined;
    }
    let out = '';
    const emit = (s) => { out += s; if (out.length > limit) throw STOP; };
    const quote = (s) => emit(JSON.stringify(s.length > limit ? s.slice(0, limit + 1) : s));
    const stack = [];
    const prepare = (v, key) => {
      if ((typeof v === 'object' && v !== null) || typeof v === 'bigint') {
        const toJSON = v.toJSON;
        if (typeof toJSON === 'function') {
          if (toJSON === bufferToJSON && isBuffer(v)) return new BufferData(v);
          v = toJSON.call(v, key);
        }
      }
      if (typeof v === 'object' && v !== null && !isArray(v)) return unbox(v);
      return v;
    };
    const write = (v) => {
      if (v === null) return emit('null');
      switch (typeof v) {
        case 'boolean': return emit(v ? 'true' : 'false');
        case 'string': return quote(v);
        case 'number': return emit(Number.isFinite(v) ? String(v) : 'null');
        case 'bigint': throw new TypeError('BigInt');
      }
      if (v instanceof BufferData) {
        emit('{"type":"Buffer","data":[');
        const b = v.b;
        for (let i = 0; i < b.length; i++) emit(i ? ',' + b[i] : '' + b[i]);
        return emit(']}');
      }
      if (stack.includes(v)) throw new TypeError('cycle');
      stack.push(v);
      if (isArray(v)) {
        emit('[');
        let n = Math.trunc(Number(v.length));
        if (!(n > 0)) n = 0;
        for (let i = 0; i < n; i++) {
          if (i) emit(',');
          const item = prepare(v[i], String(i));
          if (shown(item)) write(item); else emit('null');
        }
        emit(']');
      } else {
        emit('{');
        let first = true;
        const member = (key) => {
          const item = prepare(v[key], key);
          if (!shown(item)) return;
          if (!first) emit(',');
          first = false;
          quote(key);
          emit(':');
          write(item);
        };
        let indexed = -1;
        if (isView(v)) { try { indexed = typedLength.call(v); } catch {} }
        if (indexed >= 0) {
          // Typed arrays list their indices first; the rest of their keys
          // are only asked for once every index has been written.
          for (let i = 0; i < indexed; i++) member(String(i));
          const all = keys(v);
          for (let k = indexed; k < all.length; k++) member(all[k]);
        } else {
          for (const key of keys(v)) member(key);
        }
        emit('}');
      }
      stack.pop();
    };
    try {
      const v = prepare(value, '');
      if (!shown(v)) return undefined;
      write(v);
      return out;
    } catch (e) {
      if (e === STOP) return cut(out, limit);
      return undefined;
    }
  };
})()
