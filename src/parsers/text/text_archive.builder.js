// The result of parseTextArchive, from what text_js.cpp wrote: the entry
// count, whether texts were decoded and whether every name is ASCII; per
// entry fileNumber, the name's byte length, isDat, then for rawBlob (and
// decoded) the index in `v` of its store, an ArrayBuffer or a Buffer whose
// memory holds it (-1 for no bytes), and its length; then 1 and oleTime, or
// 0.
//
// The pieces come in store order, back to back, so each Buffer is a view of
// its own bytes only: a store holds at most 64 KiB, and larger pieces have
// one to themselves.
(function (n, b, v) {
  'use strict';
  let i = 0;
  const count = n[i++];
  const decode = n[i++] !== 0;
  const ascii = n[i++] !== 0;
  let chunk = -1;
  let store = null;
  let at = 0;
  const piece = (index, length) => {
    if (index < 0) return Buffer.alloc(0);
    if (index !== chunk) {
      chunk = index;
      const holder = v[index];
      store = ArrayBuffer.isView(holder) ? holder.buffer : holder;
      at = ArrayBuffer.isView(holder) ? holder.byteOffset : 0;
    }
    const out = Buffer.from(store, at, length);
    at += length;
    return out;
  };
  let p = 0;
  const entries = [];
  for (let k = 0; k < count; k++) {
    const fileNumber = n[i++];
    const nameLength = n[i++];
    const name = ascii ? b.latin1Slice(p, p + nameLength) : b.utf8Slice(p, p + nameLength);
    p += nameLength;
    const isDat = n[i++];
    const rawIndex = n[i++];
    const rawBlob = piece(rawIndex, n[i++]);
    if (decode) {
      const decodedIndex = n[i++];
      const decoded = piece(decodedIndex, n[i++]);
      entries[k] = { fileNumber, name, isDat, rawBlob, decoded };
    } else {
      entries[k] = { fileNumber, name, isDat, rawBlob };
    }
  }
  if (n[i++] === 0) return { entries };
  // Every NaN comes out as the one quiet NaN, as numbers made natively do.
  const oleTime = n[i];
  return { entries, oleTime: oleTime === oleTime ? oleTime : NaN };
})
