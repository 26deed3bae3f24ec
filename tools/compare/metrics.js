'use strict';
// Sums per-file scores (align.js) into one line per converter.
const { ATTRIBUTES } = require('./align');

function mean(values) {
  const present = values.filter((v) => v !== null && v !== undefined);
  return present.length ? present.reduce((x, y) => x + y, 0) / present.length : null;
}

// files: [{ id, failure, score }] for one converter over the files whose
// reference rendering has text.  A failed file counts as no text and no
// blocks agreeing; attributes are judged on matched characters only, so it
// adds nothing there.
function summarise(files) {
  const converted = files.filter((f) => !f.failure);
  const scores = converted.map((f) => f.score);
  const perFile = (pick) => files.map((f) => (f.failure ? 0 : pick(f.score)));
  const attributes = {};
  for (const attribute of ATTRIBUTES) attributes[attribute] = mean(scores.map((s) => s.attributes[attribute]));
  return {
    files: files.length,
    failures: files.length - converted.length,
    text: mean(perFile((s) => s.text)),
    attribute: mean(scores.map((s) => s.attribute)),
    attributes,
    block: mean(perFile((s) => s.block)),
    blockCount: mean(perFile((s) => s.blocks.count)),
    blockAlign: mean(scores.map((s) => s.blocks.align)),
    blockIndent: mean(scores.map((s) => s.blocks.indent)),
  };
}

// The files where a converter disagrees most with the reference on one
// attribute: weighted by how many matched characters differ.
function worstFiles(files, attribute, limit) {
  return files
    .filter((f) => !f.failure && f.score.attributes[attribute] !== null)
    .map((f) => ({ id: f.id, agreement: f.score.attributes[attribute],
      differing: f.score.differing[attribute],
      examples: f.score.mismatches[attribute] }))
    .filter((f) => f.differing > 0)
    .sort((x, y) => y.differing - x.differing)
    .slice(0, limit);
}

// The commonest differences on one attribute over all files: which value
// became which, in how many files and on how many characters (counting
// the three commonest differences of each file).
function commonChanges(files, attribute, limit) {
  const changes = new Map();
  for (const f of files) {
    if (f.failure) continue;
    for (const { change, count } of f.score.mismatches[attribute]) {
      const entry = changes.get(change) || { change, files: 0, characters: 0, example: f.id };
      entry.files++;
      entry.characters += count;
      changes.set(change, entry);
    }
  }
  return [...changes.values()].sort((x, y) => y.files - x.files || y.characters - x.characters).slice(0, limit);
}

// The same for paired blocks that differ: alignment and indents, in how
// many files (counting the first three such blocks of each file).
function commonBlockChanges(files, limit) {
  const changes = new Map();
  for (const f of files) {
    if (f.failure) continue;
    const seen = new Set();
    for (const { ref, out } of f.score.blocks.differing) {
      const change = `${JSON.stringify(ref)} -> ${JSON.stringify(out)}`;
      const entry = changes.get(change) || { change, files: 0, example: f.id };
      if (!seen.has(change)) entry.files++;
      seen.add(change);
      changes.set(change, entry);
    }
  }
  return [...changes.values()].sort((x, y) => y.files - x.files).slice(0, limit);
}

module.exports = { mean, summarise, worstFiles, commonChanges, commonBlockChanges };
