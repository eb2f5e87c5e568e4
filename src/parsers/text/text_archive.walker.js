// The argument of serializeTextArchive, read as text_js.cpp takes it:
// `entries` first (every entry's fileNumber, name, isDat, rawBlob and an
// optional decoded Buffer, which is checked and ignored), then the optional
// `oleTime`. Writes the entry count, then per entry fileNumber, the name,
// isDat and rawBlob (as w.buf() takes a view), then 1 and oleTime, or 0.
(function (archive, w) {
  'use strict';
  const T = 'TextArchiveEntry';
  w.obj(archive, 'entries');
  const entries = archive.entries;
  if (entries === undefined) w.missing('entries');
  w.enter('TextArchive', 'entries');
  const count = w.array(entries);
  w.num(count);
  for (let i = 0; i < count; i++) {
    const e = entries[i];
    w.obj(e, 'fileNumber');
    w.u32(e.fileNumber, T, 'fileNumber');
    w.str(e.name, T, 'name');
    w.u32(e.isDat, T, 'isDat');
    w.buf(e.rawBlob, T, 'rawBlob');
    const decoded = e.decoded;
    if (decoded !== undefined) w.checkBuf(decoded, T, 'decoded');
  }
  w.leave();
  const oleTime = archive.oleTime;
  if (oleTime === undefined) {
    w.num(0);
  } else {
    w.num(1);
    w.f64(oleTime, 'TextArchive', 'oleTime');
  }
})
