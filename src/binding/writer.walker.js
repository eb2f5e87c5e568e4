// Not a walker of its own: this makes the writer `w` that every argument
// walker (*.walker.js) is handed, once per environment (binding/walk_js.h).
//
// A walker reads its input object in exactly the order the native readers
// read it, each property once, and passes what it read on through `w`:
// numbers into one Float64Array, strings as UTF-8 into one byte run, Buffers
// (and any other value native code takes as it is) into a side list. Native
// code reads the three back in the same order and encodes.
//
// Where a value cannot be taken (a wrong type, a missing property, no
// array), the walk stops and hands native code that value, the native
// reader that applies and the records it sits in, innermost first; native
// code then runs that reader on the value, so a failure keeps the status
// and text it has always had. An exception thrown by a getter is not caught:
// it reaches the caller as it is.
//
// `isArray` is the native array test: Array.isArray also accepts a Proxy of
// an array, which the native readers refuse without reading anything of it.
//
// Everything the writer itself calls is taken here, once: a script that
// later replaces a prototype method or a global changes nothing of a walk.
(function (isArray) {
  'use strict';
  const kNumbers = 8192;
  const kBytes = 65536;
  // The most storage kept from one walk to the next.
  const kKeptNumbers = 1 << 19;
  const kKeptBytes = 1 << 22;
  // Strings shorter than this are tried as ASCII in a plain loop first.
  const kShortString = 64;

  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const accessor = (proto, key) => {
    const d = Object.getOwnPropertyDescriptor(proto, key);
    return d && d.get ? uncurry(d.get) : undefined;
  };
  const isView = ArrayBuffer.isView;
  const isArrayLike = Array.isArray;
  const TypedArray = Object.getPrototypeOf(Uint8Array.prototype);
  const typedTag = accessor(TypedArray, Symbol.toStringTag);
  const typedBuffer = accessor(TypedArray, 'buffer');
  const typedOffset = accessor(TypedArray, 'byteOffset');
  const typedLength = accessor(TypedArray, 'byteLength');
  const typedSet = uncurry(TypedArray.set);
  const resizable = accessor(ArrayBuffer.prototype, 'resizable');
  const utf8Write = uncurry(Buffer.prototype.utf8Write);
  const allocBytes = Buffer.allocUnsafeSlow;

  // Thrown to end a walk at its failure; never leaves run().
  const stop = Object.freeze({ stop: true });

  // [generation, numbers written, bytes written, ok]. The generation moves
  // whenever `nums` or `bytes` is replaced, so native code knows to look
  // them up again.
  const header = new Float64Array(new ArrayBuffer(32));
  // [reader, value, property name, type, field, type, field, ...]
  const failure = [];
  // The enclosing (type, field) pairs, outermost first.
  const context = [];
  let depth = 0;

  // The first storage stays for the environment's lifetime; larger storage
  // grown for a large input is dropped once that walk has been read.
  const firstNums = new Float64Array(new ArrayBuffer(kNumbers * 8));
  const firstBytes = allocBytes(kBytes);
  let nums = firstNums;
  let bytes = firstBytes;
  let ni = 0;
  let bi = 0;
  // The side list of this walk and its length.
  let values = null;
  let vi = 0;
  // The backing stores of this walk's views (consecutive views of one store
  // share an entry); native code looks each up once.
  let stores = null;
  let si = 0;
  let lastStore = null;
  let lastIndex = -1;

  const state = { header, failure, nums, bytes, run, release };

  function growNumbers() {
    const next = new Float64Array(new ArrayBuffer(nums.length * 16));
    typedSet(next, nums);
    nums = next;
    state.nums = next;
    header[0]++;
  }

  function growBytes(need) {
    let size = bytes.length * 2;
    while (size - bi < need) size *= 2;
    const next = allocBytes(size);
    typedSet(next, bytes);
    bytes = next;
    state.bytes = next;
    header[0]++;
  }

  function fail(reader, value, name, type, field) {
    failure.length = 0;
    let k = 0;
    failure[k++] = reader;
    failure[k++] = value;
    failure[k++] = name;
    if (type !== undefined) {
      failure[k++] = type;
      failure[k++] = field;
    }
    for (let i = depth - 2; i >= 0; i -= 2) {
      failure[k++] = context[i];
      failure[k++] = context[i + 1];
    }
    throw stop;
  }

  // A required property that is undefined.
  function missing(field) {
    fail('missing', undefined, field);
  }

  function num(x) {
    if (ni === nums.length) growNumbers();
    nums[ni++] = x;
  }

  function number(reader, x, type, field) {
    if (typeof x !== 'number') {
      if (x === undefined) missing(field);
      fail(reader, x, field, type, field);
    }
  }

  // The index of `store` in the walk's list, or -1 when native code must
  // read the view itself: a store that can change its length (or a shared
  // one, which the accessor refuses) is read as the view stands after the
  // walk.
  function storeIndex(store) {
    if (store === lastStore) return lastIndex;
    let fixed = false;
    try {
      fixed = resizable === undefined || !resizable(store);
    } catch {
      fixed = false;
    }
    lastStore = store;
    if (fixed) {
      stores[si] = store;
      lastIndex = si++;
    } else {
      lastIndex = -1;
    }
    return lastIndex;
  }

  const w = {
    num,
    missing,

    // Stands before reading properties of `o`: null and undefined fail as
    // the native property read fails on them (its exception reaches the
    // caller). Other primitives read as the native read reads them.
    obj(o, firstField) {
      if (o === null || o === undefined) fail('field', o, firstField);
    },

    // Failures until leave() are inside `type.field`.
    enter(type, field) {
      context[depth++] = type;
      context[depth++] = field;
    },
    leave() {
      depth -= 2;
    },

    // A list element that is not what its list holds: the reader's failure
    // with the contexts entered so far only, as elements name no index.
    element(reader, x) {
      fail(reader, x, '');
    },

    // The first `len` elements of an array of numbers, reduced as the
    // `reader` ('u32', 'i32' or 'f64') reduces them; the first one that is
    // not a number fails as element() does. One loop per reader, over the
    // room there is, so long lists go at the engine's speed.
    numbers(a, len, reader) {
      let i = 0;
      while (i < len) {
        if (ni === nums.length) growNumbers();
        const m = nums;
        const end = Math.min(len, i + (m.length - ni));
        let q = ni;
        let e;
        if (reader === 'f64') {
          for (; i < end; i++) {
            e = a[i];
            if (typeof e !== 'number') break;
            m[q++] = e;
          }
        } else if (reader === 'u32') {
          for (; i < end; i++) {
            e = a[i];
            if (typeof e !== 'number') break;
            m[q++] = e >>> 0;
          }
        } else {
          for (; i < end; i++) {
            e = a[i];
            if (typeof e !== 'number') break;
            m[q++] = e | 0;
          }
        }
        ni = q;
        if (i < end) fail(reader, e, '');
      }
    },

    // The length of a plain Array; anything else fails. The length is not
    // written: walkers write what native code needs.
    array(x) {
      if (!isArrayLike(x) || !isArray(x)) fail('array', x, '');
      return x.length;
    },

    // Integers go over reduced as the native readers reduce them (ToUint32,
    // ToInt32); floats with every bit.
    u32(x, type, field) {
      number('u32', x, type, field);
      num(x >>> 0);
    },
    i32(x, type, field) {
      number('i32', x, type, field);
      num(x | 0);
    },
    f64(x, type, field) {
      number('f64', x, type, field);
      num(x);
    },
    bool(x, type, field) {
      if (typeof x !== 'boolean') {
        if (x === undefined) missing(field);
        fail('bool', x, field, type, field);
      }
      num(x ? 1 : 0);
    },

    // The UTF-8 of the string into the byte run, its byte length as a
    // number. Lone surrogates become U+FFFD, as the native reader makes them.
    str(x, type, field) {
      if (typeof x !== 'string') {
        if (x === undefined) missing(field);
        fail('string', x, field, type, field);
      }
      const len = x.length;
      if (bytes.length - bi < len * 3) growBytes(len * 3);
      const at = bi;
      if (len < kShortString) {
        let k = 0;
        for (; k < len; k++) {
          const c = x.charCodeAt(k);
          if (c >= 0x80) break;
          bytes[at + k] = c;
        }
        if (k === len) {
          bi = at + len;
          num(len);
          return;
        }
      }
      const written = utf8Write(bytes, x, at, bytes.length - at);
      bi = at + written;
      num(written);
    },

    // A Buffer (any ArrayBufferView, as the native reader takes them): the
    // view into the side list, and its store, offset and length as numbers.
    // The bytes are read after the walk: a view that a later getter
    // detached reads as the empty view it has become.
    buf(x, type, field) {
      if (!isView(x)) {
        if (x === undefined) missing(field);
        fail('buffer', x, field, type, field);
      }
      values[vi++] = x;
      if (typedTag(x) === undefined) {
        // A DataView: native code reads the view itself.
        num(-1);
        num(0);
        num(0);
        return;
      }
      num(storeIndex(typedBuffer(x)));
      num(typedOffset(x));
      num(typedLength(x));
    },
    // Checks a Buffer without taking it.
    checkBuf(x, type, field) {
      if (!isView(x)) {
        if (x === undefined) missing(field);
        fail('buffer', x, field, type, field);
      }
    },

    // Any value, for native code to read as it is.
    value(x) {
      values[vi++] = x;
    },
  };

  // One walk: walker(input, w), its values put into `out` and the stores of
  // its views into `outStores`. header[3] is 1 when it went through and 0
  // when it stopped at `failure`.
  function run(walker, input, out, outStores) {
    ni = 0;
    bi = 0;
    depth = 0;
    values = out;
    vi = 0;
    stores = outStores;
    si = 0;
    lastStore = null;
    lastIndex = -1;
    header[3] = 0;
    try {
      walker(input, w);
    } catch (e) {
      if (e === stop) return;
      throw e;
    } finally {
      values = null;
      stores = null;
      lastStore = null;
    }
    header[1] = ni;
    header[2] = bi;
    header[3] = 1;
  }

  // Back to the first storage once a large walk has been read, so one large
  // input does not pin its storage. Storage of a few MiB stays: inputs just
  // above the first sizes (an effect entry of 10 KB takes some 12,000
  // numbers) would otherwise grow it again on every call.
  function release() {
    if (nums.length > kKeptNumbers || bytes.length > kKeptBytes) {
      nums = firstNums;
      bytes = firstBytes;
      state.nums = nums;
      state.bytes = bytes;
      header[0]++;
    }
    failure.length = 0;
  }

  return state;
})
