// Reads a LAS 1.4 file with two readers written outside this project and prints what
// each found, one item a line, numbers in shortest round-trip form so that a C++ test
// reads back exactly the doubles the readers produced:
//   copc: the header, the variable length records (the WKT's text on a line of its
//   own) and every point as scaled coordinates and attributes;
//   laz-perf (the LASzip library): the point count, format and record length it
//   reads, and every point's stored X, Y, Z and GPS time from its own decoding.
//
//   node read_las14.mjs FILE.las
import {readFile} from 'node:fs/promises';
import copc from 'copc';
import {createLazPerf} from 'laz-perf';

const file = process.argv[2];
if (!file) {
  console.error('usage: node read_las14.mjs FILE.las');
  process.exit(2);
}
const bytes = new Uint8Array(await readFile(file));
const out = [];

const {Las} = copc;
const h = Las.Header.parse(bytes);
out.push(`version ${h.majorVersion} ${h.minorVersion}`, `format ${h.pointDataRecordFormat} ${h.pointDataRecordLength}`,
         `count ${h.pointCount}`, `encoding ${h.globalEncoding}`, `source ${h.fileSourceId}`,
         `scale ${h.scale.join(' ')}`, `offset ${h.offset.join(' ')}`, `min ${h.min.join(' ')}`,
         `max ${h.max.join(' ')}`, `returns ${h.pointCountByReturn.join(' ')}`);
const vlrs = await Las.Vlr.walk(async (begin, end) => bytes.subarray(begin, end), h);
for (const v of vlrs) {
  out.push(`vlr ${v.userId} ${v.recordId} ${v.contentLength}`);
  if (v.userId === 'LASF_Projection' && v.recordId === 2112) {
    const text = new TextDecoder().decode(bytes.subarray(v.contentOffset, v.contentOffset + v.contentLength));
    out.push(`wkt ${text.replace(/\0+$/, '')}`);
  }
}
const view = Las.View.create(bytes.subarray(h.pointDataOffset), h);
const names = ['X', 'Y', 'Z', 'Intensity', 'ReturnNumber', 'NumberOfReturns', 'Classification', 'ScanAngle',
               'UserData', 'PointSourceId', 'GpsTime', 'ScannerChannel'];
const get = names.map((n) => view.getter(n));
for (let i = 0; i < view.pointCount; ++i) out.push(`point ${i} ${get.map((g) => g(i)).join(' ')}`);

const LazPerf = await createLazPerf();
const at = LazPerf._malloc(bytes.length);
LazPerf.HEAPU8.set(bytes, at);
const reader = new LazPerf.LASZip();
reader.open(at, bytes.length);
const count = reader.getCount(), length = reader.getPointLength();
out.push(`lazperf ${count} ${reader.getPointFormat()} ${length}`);
const point = LazPerf._malloc(length);
for (let i = 0; i < count; ++i) {
  reader.getPoint(point);
  const r = new DataView(LazPerf.HEAPU8.buffer, point, length);
  out.push(`raw ${i} ${r.getInt32(0, true)} ${r.getInt32(4, true)} ${r.getInt32(8, true)} ${r.getFloat64(22, true)}`);
}
console.log(out.join('\n'));
