// Reads a LAS file with @loaders.gl/las, a reader written outside this project, and
// prints what it found as text lines: the header as the reader understood it, the
// number of points it decoded and the points at the requested indices.
//
//   node read_las.mjs FILE.las [INDEX...]
import {readFile} from 'node:fs/promises';
import {parse} from '@loaders.gl/core';
import {LASLoader} from '@loaders.gl/las';

const [file, ...indexArgs] = process.argv.slice(2);
if (!file) {
  console.error('usage: node read_las.mjs FILE.las [INDEX...]');
  process.exit(2);
}

const bytes = await readFile(file);
const buffer = bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
// fp64: coordinates in double precision, so 1e-7 degree steps survive.
const mesh = await parse(buffer, LASLoader, {worker: false, las: {fp64: true, skip: 1}});

const header = mesh.loaderData;
const positions = mesh.attributes.POSITION.value;
const intensity = mesh.attributes.intensity.value;
const classification = mesh.attributes.classification.value;
const decoded = positions.length / 3;

// One line per item, numbers in shortest round-trip form, so that a C++ test reads
// back exactly the doubles the reader produced.
const lines = [
  `pointsFormatId ${header.pointsFormatId}`,
  `pointsStructSize ${header.pointsStructSize}`,
  `pointsOffset ${header.pointsOffset}`,
  `pointsCount ${header.pointsCount}`,
  `scale ${header.scale.join(' ')}`,
  `offset ${header.offset.join(' ')}`,
  `mins ${header.mins.join(' ')}`,
  `maxs ${header.maxs.join(' ')}`,
  `decoded ${decoded}`
];
for (const i of indexArgs.map(Number)) {
  lines.push(`point ${i} ${positions[3 * i]} ${positions[3 * i + 1]} ${positions[3 * i + 2]} ` +
             `${intensity[i]} ${classification[i]}`);
}
console.log(lines.join('\n'));
