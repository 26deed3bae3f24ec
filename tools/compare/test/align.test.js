'use strict';
// The comparison's alignment and scoring, on small extracted pages.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('fs');
const path = require('path');
const { diffRange, scorePage, flatten } = require('../align');
const { summarise } = require('../metrics');
const { parseTimeReport } = require('../convert');

const fixture = (name) => JSON.parse(fs.readFileSync(path.join(__dirname, 'fixtures', name), 'utf8'));
const page = (runs, blocks = [['left', 0, 0]]) => ({
  styles: [[0, 0, 0, 0, 16, 'rgb(0, 0, 0)', 'serif', ''], [1, 0, 0, 0, 16, 'rgb(0, 0, 0)', 'serif', '']],
  blocks,
  runs,
});

function diff(a, b) {
  const pairs = [];
  diffRange(a, 0, a.length, b, 0, b.length, pairs);
  return pairs;
}

test('a page scored against itself agrees fully', () => {
  const reference = fixture('reference.json');
  const score = scorePage(reference, reference);
  assert.equal(score.text, 1);
  for (const value of Object.values(score.attributes)) assert.equal(value, 1);
  assert.deepEqual([score.blocks.count, score.blocks.align, score.blocks.indent], [1, 1, 1]);
});

test('a converted page: text, each attribute and blocks are scored on aligned characters', () => {
  const score = scorePage(fixture('reference.json'), fixture('converted.json'));
  // "colour" became "color": 70 of 71 visible characters align, and the
  // letters around the dropped one still align with their counterparts.
  assert.equal(score.refChars, 71);
  assert.equal(score.outChars, 70);
  assert.equal(score.matched, 70);
  assert.equal(score.text, 70 / 71);
  // "sea" lost its bold; the superscript 1 lost its raise and its size.
  assert.equal(score.attributes.bold, 67 / 70);
  assert.equal(score.attributes.vertical, 69 / 70);
  assert.equal(score.attributes.size, 69 / 70);
  assert.equal(score.attributes.italic, 1);
  assert.equal(score.attributes.colour, 1);
  // "Second paragraph, indented " (24 visible characters) changed family.
  assert.equal(score.attributes.family, 46 / 70);
  assert.deepEqual(score.mismatches.bold[0].change, '1 -> 0');
  assert.match(score.mismatches.bold[0].sample, /the sea is/);
  // All three blocks pair; the second lost 8 px of indent, the third its
  // justification.
  assert.equal(score.blocks.paired, 3);
  assert.equal(score.blocks.align, 2 / 3);
  assert.equal(score.blocks.indent, 2 / 3);
});

test('whitespace, line breaks and the split into runs do not count as differences', () => {
  const reference = page([['Hello ', 0, 0], ['wor', 0, 0], ['ld', 1, 0], ['  again', 0, 0]]);
  const converted = page([['Hello\n', 0, 0], [' ', -1, 0], ['world', 0, 0], ['again', 0, 0]]);
  const score = scorePage(reference, converted);
  // "world" and "again" run together in the output: one word, same letters.
  assert.equal(score.text, 1);
  // The bold "ld" differs from the output's plain letters.
  assert.equal(score.attributes.bold, 13 / 15);
});

test('soft hyphens and zero-width characters are not text; composed and decomposed letters are equal', () => {
  const reference = page([['caf\u00e9 co\u00adop', 0, 0]]);
  const converted = page([['cafe\u0301 co\u200bop', 0, 0]]);
  assert.equal(scorePage(reference, converted).text, 1);
});

test('blocks: a merged paragraph pairs with neither of the two it replaces', () => {
  const blocks = [['left', 0, 0], ['center', 0, 0]];
  const reference = page([['first paragraph', 0, 0], [' ', -1, 1], ['other paragraph', 0, 1]], blocks);
  const merged = page([['first paragraph other paragraph', 0, 0]], blocks);
  const score = scorePage(reference, merged);
  assert.equal(score.text, 1);
  assert.equal(score.blocks.paired, 0);
  assert.equal(score.blocks.count, 0);
  assert.equal(score.blocks.align, null);
  const split = page([['first paragraph', 0, 0], [' ', -1, 1], ['other paragraph', 0, 1]],
    [['left', 0, 0], ['left', 0, 0]]);
  const splitScore = scorePage(reference, split);
  assert.equal(splitScore.blocks.count, 1);
  assert.equal(splitScore.blocks.align, 1 / 2);
});

test('an empty output has no text in common and no attributes to judge', () => {
  const score = scorePage(page([['some text', 0, 0]]), page([]));
  assert.equal(score.text, 0);
  assert.equal(score.attributes.bold, null);
  assert.equal(score.attribute, null);
});

function assertValidPairs(a, b, pairs) {
  for (let k = 0; k < pairs.length; k += 2) {
    assert.equal(a[pairs[k]], b[pairs[k + 1]]);
    if (k) assert.ok(pairs[k] > pairs[k - 2] && pairs[k + 1] > pairs[k - 1], 'pairs out of order');
  }
}

test('diff: pairs are in order, join equal elements only and are as many as the longest common subsequence', () => {
  const cases = [
    [[1, 2, 3, 4], [1, 3, 4, 5], 3],
    [[], [1, 2], 0],
    [[7, 7, 7], [7, 7], 2],
    [[1, 2, 3], [3, 2, 1], 1],
    [[5, 1, 2, 5, 3], [1, 5, 2, 3, 5], 3],
    // Nothing occurs once: only the exact search finds the common part.
    [[1, 1, 2, 2], [2, 1, 2, 1], 2],
  ];
  for (const [a, b, common] of cases) {
    const pairs = diff(a, b);
    assertValidPairs(a, b, pairs);
    assert.equal(pairs.length / 2, common, `${a} vs ${b}`);
  }
});

test('diff: long sequences align through unique anchors, around insertions and repeats', () => {
  // Too long for the exact table: the anchored path has to find the edits.
  const length = 30000;
  const a = Array.from({ length }, (_, i) => (i % 7 === 0 ? 0 : i));
  const b = a.slice();
  b.splice(20000, 0, -1, -2, -3);
  b.splice(100, 5);
  const pairs = diff(a, b);
  assert.equal(pairs.length / 2, length - 5);
  assertValidPairs(a, b, pairs);
});

test('flatten keeps characters of one word together across runs', () => {
  const flat = flatten(page([['ab', 0, 0], ['c d', 1, 0], [' ', -1, 0], ['e', 0, 1]]));
  assert.deepEqual(flat.words, [[0, 3], [3, 4], [4, 5]]);
  assert.deepEqual(flat.styleOf, [0, 0, 1, 1, 0]);
  assert.deepEqual(flat.blockOf, [0, 0, 0, 0, 1]);
});

test('summary: a failed file counts as no text and no blocks, and adds nothing to attributes', () => {
  const good = scorePage(page([['bold text', 1, 0]]), page([['bold text', 1, 0]]));
  const half = scorePage(page([['bold text', 1, 0]]), page([['bold text', 0, 0]]));
  const summary = summarise([
    { id: 'a', failure: null, score: good },
    { id: 'b', failure: null, score: half },
    { id: 'c', failure: 'time-out', score: null },
  ]);
  assert.equal(summary.failures, 1);
  assert.equal(summary.text, 2 / 3);
  assert.equal(summary.attributes.bold, 1 / 2);
  assert.equal(summary.block, 2 / 3);
});

test('GNU time reports are read in both of their clock forms', () => {
  const report = (clock, extra = '') => `\tCommand being timed: "x"\n${extra}` +
    `\tElapsed (wall clock) time (h:mm:ss or m:ss): ${clock}\n` +
    '\tUser time (seconds): 61.25\n\tSystem time (seconds): 2.5\n' +
    '\tMaximum resident set size (kbytes): 458112\n\tExit status: 3\n';
  assert.deepEqual(parseTimeReport(report('1:14.52')),
    { seconds: 74.52, cpuSeconds: 63.75, peakKb: 458112, exitStatus: 3, signal: null });
  assert.equal(parseTimeReport(report('1:02:03')).seconds, 3723);
  assert.equal(parseTimeReport(report('0:00.31', '\tCommand terminated by signal 9\n')).signal, 9);
});

test('family: text the reference leaves unset is not judged; unset output counts as the browser default', () => {
  const styles = [[0, 0, 0, 0, 16, 'rgb(0, 0, 0)', '', ''], [0, 0, 0, 0, 16, 'rgb(0, 0, 0)', 'times new roman', ''],
    [0, 0, 0, 0, 16, 'rgb(0, 0, 0)', 'arial', '']];
  const at = (runs) => ({ styles, blocks: [['left', 0, 0]], runs });
  // Reference: "unset" has no family, "named" is Times New Roman, "sans" Arial.
  const reference = at([['unset ', 0, 0], ['named ', 1, 0], ['sans', 2, 0]]);
  const output = at([['unset ', 2, 0], ['named ', 0, 0], ['sans', 0, 0]]);
  // Only "named" (matches the default) and "sans" (does not) are judged.
  assert.equal(scorePage(reference, output).attributes.family, 5 / 9);
});

test('common changes gather one attribute\'s differences over files, commonest first', () => {
  const { commonChanges } = require('../metrics');
  const plain = page([['some words here', 0, 0]]);
  const bold = page([['some words here', 1, 0]]);
  const partly = page([['some', 1, 0], [' ', -1, 0], ['words here', 0, 0]]);
  const files = [
    { id: 'a', failure: null, score: scorePage(plain, bold) },
    { id: 'b', failure: null, score: scorePage(plain, partly) },
    { id: 'c', failure: null, score: scorePage(bold, plain) },
    { id: 'd', failure: 'time-out', score: null },
  ];
  assert.deepEqual(commonChanges(files, 'bold', 5), [
    { change: '0 -> 1', files: 2, characters: 17, example: 'a' },
    { change: '1 -> 0', files: 1, characters: 13, example: 'c' },
  ]);
});

test('worst files rank by differing characters among those judged', () => {
  const { worstFiles } = require('../metrics');
  const styles = [[0, 0, 0, 0, 16, 'rgb(0, 0, 0)', '', ''], [0, 0, 0, 0, 16, 'rgb(0, 0, 0)', 'arial', '']];
  const at = (runs) => ({ styles, blocks: [['left', 0, 0]], runs });
  // Long text with no family in the reference, and one short word that differs.
  const reference = at([['a'.repeat(50), 0, 0], [' ', -1, 0], ['word', 1, 0]]);
  const output = at([['a'.repeat(50), 1, 0], [' ', -1, 0], ['word', 0, 0]]);
  const [worst] = worstFiles([{ id: 'x', failure: null, score: scorePage(reference, output) }], 'family', 3);
  assert.equal(worst.agreement, 0);
  assert.equal(worst.differing, 4);
});

test('size: text the reference leaves unset is not judged; unset output counts as 16 px', () => {
  const styles = [[0, 0, 0, 0, 0, 'rgb(0, 0, 0)', 'arial', ''], [0, 0, 0, 0, 16, 'rgb(0, 0, 0)', 'arial', ''],
    [0, 0, 0, 0, 13, 'rgb(0, 0, 0)', 'arial', '']];
  const at = (runs) => ({ styles, blocks: [['left', 0, 0]], runs });
  const reference = at([['unset ', 0, 0], ['sixteen ', 1, 0], ['small', 2, 0]]);
  const output = at([['unset ', 2, 0], ['sixteen ', 0, 0], ['small', 0, 0]]);
  // "sixteen" agrees through the default, "small" does not; "unset" is not judged.
  assert.equal(scorePage(reference, output).attributes.size, 7 / 12);
});

test('a word far longer than a call can spread aligns too', () => {
  const long = 'x'.repeat(300000);
  const score = scorePage(page([[`${long} tail`, 0, 0]]), page([[`${long}y tail`, 0, 0]]));
  assert.equal(score.matched, 300004);
});
