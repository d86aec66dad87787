// The npm AMF codec's throughput on the bytes the C++ benchmark saved: decode, and encode of the
// decoded value. Prints one line per payload: name, decode MB/s, encode MB/s.
'use strict';
const path = require('path');
const fs = require('fs');
const ByteArray = require(path.resolve(process.argv[2], 'bytearray-node'));
const directory = process.argv[3] || '/tmp';

function rate(bytes, run) {
  run();  // warm-up (one run: the codec encodes the tree in tens of seconds)
  let iterations = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  while (elapsed < 1000000000n) {
    run();
    ++iterations;
    elapsed = process.hrtime.bigint() - start;
  }
  return (bytes * iterations) / (Number(elapsed) / 1e9) / 1e6;
}

for (const name of ['objects', 'tree']) {
  const bytes = fs.readFileSync(path.join(directory, `amf_bench_${name}.bin`));
  const decode = () => new ByteArray(bytes).readObject();
  const value = decode();
  const encode = () => {
    const array = new ByteArray();
    array.writeObject(value);
    return array.length;
  };
  const encodedSize = encode();
  console.log(`${name} ${rate(bytes.length, decode).toFixed(4)} ${rate(encodedSize, encode).toFixed(4)} ${bytes.length} ${encodedSize}`);
}
