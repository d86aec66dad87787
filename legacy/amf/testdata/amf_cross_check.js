// Round trips through AMF codecs written by others. Reads a JSON request on standard input:
//   {"decode": [{"id", "codec", "amf", "hex"}], "encode": [{"id", "codec", "amf", "json"}]}
// and prints {"decoded": {id: canonical JSON text | "ERROR: ..."}, "encoded": {id: hex | "ERROR: ..."}}.
// Canonical JSON sorts object keys, so both sides compare as text.
'use strict';

const path = require('path');
const modules = process.argv[2];
const load = (name) => require(path.join(modules, name));

const codecs = {
  bytearray: {
    decode(amf, bytes) {
      const ByteArray = load('bytearray-node');
      const array = new ByteArray(bytes);
      array.objectEncoding = amf;
      return array.readObject();
    },
    encode(amf, value) {
      const ByteArray = load('bytearray-node');
      const array = new ByteArray();
      array.objectEncoding = amf;
      array.writeObject(value);
      return Buffer.from(array.buffer.subarray(0, array.length));
    },
  },
  // An object of a named class with sealed members written in the order of their names (a writer
  // whose member order differs from the reader's class): {"className": text, "members": {...}}.
  astronautSealed: {
    encode(amf, value) {
      load('reflect-metadata');
      const { AMF3 } = load('@astronautlabs/amf');
      const names = Object.keys(value.members).sort();
      const text = (name) => new AMF3.StringOrReference().with({ value: name });
      const object = new AMF3.ObjectValueWithLiteralTraits();
      object.traits = new AMF3.Traits().with({ className: text(value.className), sealedMemberNames: names.map(text) });
      object.sealedMemberNameCount = names.length;
      object.values = names.map((name) => AMF3.Value.any(value.members[name]));
      return Buffer.from(object.serialize());
    },
  },
  astronaut: {
    decode(amf, bytes) {
      load('reflect-metadata');
      const { AMF0, AMF3 } = load('@astronautlabs/amf');
      return (amf === 0 ? AMF0 : AMF3).Value.deserialize(bytes).value;
    },
    encode(amf, value) {
      load('reflect-metadata');
      const { AMF0, AMF3 } = load('@astronautlabs/amf');
      return Buffer.from((amf === 0 ? AMF0 : AMF3).Value.any(value).serialize());
    },
  },
};

function canonical(value) {
  if (value === undefined) return 'undefined';
  if (value === null || typeof value !== 'object') return JSON.stringify(value);
  // An array with keyed entries (an ECMA array as read) compares as an object.
  if (Array.isArray(value) && Object.keys(value).every((key) => /^[0-9]+$/.test(key))) return '[' + value.map(canonical).join(',') + ']';
  if (value instanceof Map) value = Object.fromEntries(value);
  const keys = Object.keys(value).sort();
  return '{' + keys.map((k) => JSON.stringify(k) + ':' + canonical(value[k])).join(',') + '}';
}

let input = '';
process.stdin.on('data', (chunk) => (input += chunk));
process.stdin.on('end', () => {
  const request = JSON.parse(input);
  const result = { decoded: {}, encoded: {} };
  for (const item of request.decode || []) {
    try {
      result.decoded[item.id] = canonical(codecs[item.codec].decode(item.amf, Buffer.from(item.hex, 'hex')));
    } catch (error) {
      result.decoded[item.id] = 'ERROR: ' + error.message;
    }
  }
  for (const item of request.encode || []) {
    try {
      result.encoded[item.id] = codecs[item.codec].encode(item.amf, JSON.parse(item.json)).toString('hex');
    } catch (error) {
      result.encoded[item.id] = 'ERROR: ' + error.message;
    }
  }
  process.stdout.write(JSON.stringify(result));
});
