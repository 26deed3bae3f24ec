#!/usr/bin/env node
'use strict';
// Shows where one converter's page differs from LibreOffice's for one file
// of a comparison run:
//   node tools/compare/explain.js OUT_DIR FILE_ID [CONVERTER]
// Text only LibreOffice shows is printed [-like this-], text only the
// converter shows {+like this+}; then each stretch of characters whose
// attribute differs, and each paired block whose alignment or indents differ.
const fs = require('fs');
const path = require('path');
const { flatten, alignCharacters, ATTRIBUTES } = require('./align');

const ATTRIBUTE_FIELD = Object.fromEntries(ATTRIBUTES.map((a, i) => [a, i]));

function load(out, converter, id) {
  const file = path.join(out, 'extract', converter, `${id}.json`);
  if (!fs.existsSync(file)) throw new Error(`no extracted page ${file}`);
  return flatten(JSON.parse(fs.readFileSync(file, 'utf8')));
}

function textDifferences(ref, out, pairs, limit) {
  const pieces = [];
  let i = 0;
  let j = 0;
  const starts = (page) => {
    const flags = new Uint8Array(page.codes.length);
    for (const [first] of page.words) flags[first] = 1;
    return flags;
  };
  const refStarts = starts(ref);
  const outStarts = starts(out);
  // Characters with a space before each word they begin.
  const take = (page, from, to) => {
    const flags = page === ref ? refStarts : outStarts;
    let text = '';
    for (let k = from; k < to; k++) text += (flags[k] && k > 0 ? ' ' : '') + String.fromCodePoint(page.codes[k]);
    return text;
  };
  for (let k = 0; k <= pairs.length; k += 2) {
    const nextI = k < pairs.length ? pairs[k] : ref.codes.length;
    const nextJ = k < pairs.length ? pairs[k + 1] : out.codes.length;
    if (nextI > i) pieces.push(`[-${take(ref, i, nextI)}-]`);
    if (nextJ > j) pieces.push(`{+${take(out, j, nextJ)}+}`);
    if (k < pairs.length) pieces.push(take(ref, nextI, nextI + 1));
    i = nextI + 1;
    j = nextJ + 1;
  }
  const text = pieces.join('');
  return text.length > limit ? `${text.slice(0, limit)}…` : text;
}

function attributeDifferences(ref, out, pairs, limit) {
  const lines = [];
  for (const attribute of ATTRIBUTES) {
    const field = ATTRIBUTE_FIELD[attribute];
    let current = null;
    const flush = () => {
      if (current && lines.length < limit) lines.push(`${attribute} ${current.change}: “${current.text}”`);
      current = null;
    };
    for (let k = 0; k < pairs.length; k += 2) {
      const a = ref.styles[ref.styleOf[pairs[k]]][field];
      const b = out.styles[out.styleOf[pairs[k + 1]]][field];
      if (a === b || (attribute === 'family' && a === '') || (attribute === 'size' && a === 0)) {
        flush();
        continue;
      }
      const change = `${a} -> ${b}`;
      if (current && current.change !== change) flush();
      if (!current) current = { change, text: '' };
      current.text += String.fromCodePoint(ref.codes[pairs[k]]);
    }
    flush();
  }
  return lines;
}

function main() {
  const [outDir, id, converter = 'qvsdm'] = process.argv.slice(2);
  if (!outDir || !id) {
    process.stderr.write('usage: explain.js OUT_DIR FILE_ID [CONVERTER]\n');
    process.exit(2);
  }
  const ref = load(outDir, 'libreoffice', id);
  const out = load(outDir, converter, id);
  const pairs = alignCharacters(ref, out);
  process.stdout.write(`${id}: ${pairs.length / 2} characters aligned of ${ref.codes.length} (LibreOffice) ` +
    `and ${out.codes.length} (${converter})\n\nText:\n${textDifferences(ref, out, pairs, 4000)}\n\nAttributes:\n`);
  for (const line of attributeDifferences(ref, out, pairs, 60)) process.stdout.write(`  ${line}\n`);
  process.stdout.write('\nBlocks [alignment, left indent, first-line indent] that differ:\n');
  const seen = new Set();
  for (let k = 0; k < pairs.length; k += 2) {
    const r = ref.blockOf[pairs[k]];
    const o = out.blockOf[pairs[k + 1]];
    if (seen.has(r)) continue;
    seen.add(r);
    const a = JSON.stringify(ref.blocks[r]);
    const b = JSON.stringify(out.blocks[o]);
    if (a !== b && seen.size < 200) {
      const start = pairs[k];
      process.stdout.write(`  ${a} -> ${b}: “${String.fromCodePoint(...ref.codes.slice(start, start + 30))}”\n`);
    }
  }
}

main();
