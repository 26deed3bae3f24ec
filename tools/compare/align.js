'use strict';
// Aligns one converter's rendered page with the reference rendering of the
// same document and scores how far they agree.  Works on the JSON that
// extract-page.js returns, so it runs without a browser.
//
// Text is compared on its visible characters with whitespace left out (how a
// converter spaces or breaks lines is not what a reader compares), first word
// by word and then character by character inside the words that differ.

// Characters that render as nothing and that converters write or drop at will.
const IGNORABLE = /[\u00ad\u200b-\u200f\u2060\ufeff]/g;
const SPACE = /\s/u;

const ATTRIBUTES = ['bold', 'italic', 'underline', 'strike', 'size', 'colour', 'family', 'vertical'];
// The attributes whose mean is the attribute agreement; the raised or lowered
// baseline is reported on its own.
const SUMMARY_ATTRIBUTES = ['bold', 'italic', 'underline', 'strike', 'size', 'colour', 'family'];

// Flattens a page into its visible characters: parallel arrays of code points,
// style indexes and block indexes, plus the words as [start, end) ranges.
function flatten(page) {
  const codes = [];
  const styleOf = [];
  const blockOf = [];
  const words = [];
  let wordStart = -1;
  const endWord = () => {
    if (wordStart >= 0 && codes.length > wordStart) words.push([wordStart, codes.length]);
    wordStart = -1;
  };
  for (const [text, style, block] of page.runs || []) {
    if (style < 0) {
      endWord();
      continue;
    }
    const clean = text.normalize('NFC').replace(IGNORABLE, '');
    for (const ch of clean) {
      if (SPACE.test(ch)) {
        endWord();
        continue;
      }
      if (wordStart < 0) wordStart = codes.length;
      codes.push(ch.codePointAt(0));
      styleOf.push(style);
      blockOf.push(block);
    }
  }
  endWord();
  return { codes, styleOf, blockOf, words, styles: page.styles || [], blocks: page.blocks || [] };
}

// Longest common subsequence by dynamic programming, for regions small enough.
function lcsByTable(a, alo, ahi, b, blo, bhi, pairs) {
  const n = ahi - alo;
  const m = bhi - blo;
  const width = m + 1;
  const table = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      table[i * width + j] = a[alo + i] === b[blo + j]
        ? table[(i + 1) * width + j + 1] + 1
        : Math.max(table[(i + 1) * width + j], table[i * width + j + 1]);
    }
  }
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[alo + i] === b[blo + j]) {
      pairs.push(alo + i, blo + j);
      i++;
      j++;
    } else if (table[(i + 1) * width + j] >= table[i * width + j + 1]) {
      i++;
    } else {
      j++;
    }
  }
}

// Longest increasing subsequence of bs (indexes into the candidate list).
function longestIncreasing(bs) {
  const tails = [];
  const previous = new Int32Array(bs.length);
  for (let k = 0; k < bs.length; k++) {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (bs[tails[mid]] < bs[k]) lo = mid + 1;
      else hi = mid;
    }
    previous[k] = lo > 0 ? tails[lo - 1] : -1;
    tails[lo] = k;
  }
  const chain = [];
  for (let k = tails.length ? tails[tails.length - 1] : -1; k >= 0; k = previous[k]) chain.push(k);
  return chain.reverse();
}

const TABLE_LIMIT = 4e6;

// Matches elements of a[alo, ahi) with equal elements of b[blo, bhi) in order,
// appending index pairs to pairs.  Anchors on elements that occur exactly once
// in both ranges (so that long documents align in near-linear time), fills the
// gaps between anchors recursively, and falls back to an exact table where a
// gap is small.  A large gap without anchors stays unmatched: it is text that
// the two renderings do not share in any useful order.
function diffRange(a, alo, ahi, b, blo, bhi, pairs) {
  while (alo < ahi && blo < bhi && a[alo] === b[blo]) pairs.push(alo++, blo++);
  const tail = [];
  while (alo < ahi && blo < bhi && a[ahi - 1] === b[bhi - 1]) tail.push(--ahi, --bhi);
  if (alo < ahi && blo < bhi) {
    if ((ahi - alo) * (bhi - blo) <= TABLE_LIMIT) {
      lcsByTable(a, alo, ahi, b, blo, bhi, pairs);
    } else {
      // counts: [in a, in b, last index in b]
      const counts = new Map();
      for (let i = alo; i < ahi; i++) {
        const c = counts.get(a[i]);
        if (c) c[0]++;
        else counts.set(a[i], [1, 0, -1]);
      }
      for (let j = blo; j < bhi; j++) {
        const c = counts.get(b[j]);
        if (c) {
          c[1]++;
          c[2] = j;
        }
      }
      const as = [];
      const bs = [];
      for (let i = alo; i < ahi; i++) {
        const c = counts.get(a[i]);
        if (c[0] === 1 && c[1] === 1) {
          as.push(i);
          bs.push(c[2]);
        }
      }
      let prevA = alo;
      let prevB = blo;
      for (const k of longestIncreasing(bs)) {
        diffRange(a, prevA, as[k], b, prevB, bs[k], pairs);
        pairs.push(as[k], bs[k]);
        prevA = as[k] + 1;
        prevB = bs[k] + 1;
      }
      if (prevA !== alo) diffRange(a, prevA, ahi, b, prevB, bhi, pairs);
    }
  }
  for (let t = tail.length - 2; t >= 0; t -= 2) pairs.push(tail[t], tail[t + 1]);
}

// In slices, since a page may hold a "word" too long to spread into one call.
function codesToString(codes, start, end) {
  let text = '';
  for (let from = start; from < end; from += 4096) {
    text += String.fromCodePoint(...codes.slice(from, Math.min(end, from + 4096)));
  }
  return text;
}

// Pairs the characters of two flattened pages: words first, then characters
// inside each stretch of words that differ.  Returns a flat array
// [refIndex, outIndex, ...] in increasing order.
function alignCharacters(ref, out) {
  const ids = new Map();
  const wordIds = (page) => page.words.map(([start, end]) => {
    const key = codesToString(page.codes, start, end);
    let id = ids.get(key);
    if (id === undefined) {
      id = ids.size;
      ids.set(key, id);
    }
    return id;
  });
  const a = wordIds(ref);
  const b = wordIds(out);
  const wordPairs = [];
  diffRange(a, 0, a.length, b, 0, b.length, wordPairs);

  const pairs = [];
  const matchWord = (i, j) => {
    const [s1, e1] = ref.words[i];
    const [s2] = out.words[j];
    for (let k = 0; k < e1 - s1; k++) pairs.push(s1 + k, s2 + k);
  };
  const matchGap = (i1, i2, j1, j2) => {
    if (i1 >= i2 || j1 >= j2) return;
    const c1 = ref.words[i1][0];
    const c2 = ref.words[i2 - 1][1];
    const d1 = out.words[j1][0];
    const d2 = out.words[j2 - 1][1];
    diffRange(ref.codes, c1, c2, out.codes, d1, d2, pairs);
  };
  let i = 0;
  let j = 0;
  for (let k = 0; k < wordPairs.length; k += 2) {
    matchGap(i, wordPairs[k], j, wordPairs[k + 1]);
    matchWord(wordPairs[k], wordPairs[k + 1]);
    i = wordPairs[k] + 1;
    j = wordPairs[k + 1] + 1;
  }
  matchGap(i, a.length, j, b.length);
  return pairs;
}

// What Chromium shows where a page names no family or size.
const DEFAULT_FAMILY = 'times new roman';
const DEFAULT_SIZE = 16;

function styleValue(style, attribute) {
  switch (attribute) {
    case 'bold': return style[0];
    case 'italic': return style[1];
    case 'underline': return style[2];
    case 'strike': return style[3];
    case 'size': return style[4];
    case 'colour': return style[5];
    case 'family': return style[6];
    case 'vertical': return style[7];
    default: throw new Error(`unknown attribute ${attribute}`);
  }
}

// Pairs blocks that hold most of each other's matched characters, and counts
// how many of them agree on alignment and indents.
function compareBlocks(ref, out, pairs) {
  const sizeOf = (page) => {
    const sizes = new Map();
    for (const block of page.blockOf) sizes.set(block, (sizes.get(block) || 0) + 1);
    return sizes;
  };
  const refSizes = sizeOf(ref);
  const outSizes = sizeOf(out);
  const shared = new Map();
  for (let k = 0; k < pairs.length; k += 2) {
    const key = `${ref.blockOf[pairs[k]]} ${out.blockOf[pairs[k + 1]]}`;
    shared.set(key, (shared.get(key) || 0) + 1);
  }
  const bestOfRef = new Map();
  const bestOfOut = new Map();
  for (const [key, count] of shared) {
    const [r, o] = key.split(' ').map(Number);
    if (!bestOfRef.has(r) || bestOfRef.get(r)[1] < count) bestOfRef.set(r, [o, count]);
    if (!bestOfOut.has(o) || bestOfOut.get(o)[1] < count) bestOfOut.set(o, [r, count]);
  }
  let paired = 0;
  let alignSame = 0;
  let indentSame = 0;
  const differing = [];
  for (const [r, [o, count]] of bestOfRef) {
    if (bestOfOut.get(o)[0] !== r) continue;
    if (2 * count <= refSizes.get(r) || 2 * count <= outSizes.get(o)) continue;
    paired++;
    const [refAlign, refLeft, refFirst] = ref.blocks[r];
    const [outAlign, outLeft, outFirst] = out.blocks[o];
    if (refAlign === outAlign) alignSame++;
    if (refLeft === outLeft && refFirst === outFirst) indentSame++;
    if (refAlign !== outAlign || refLeft !== outLeft || refFirst !== outFirst) {
      differing.push({ ref: ref.blocks[r], out: out.blocks[o], refBlock: r, outBlock: o });
    }
  }
  return {
    refBlocks: refSizes.size,
    outBlocks: outSizes.size,
    paired,
    alignSame,
    indentSame,
    differing,
  };
}

function ratio(numerator, denominator) {
  return denominator > 0 ? numerator / denominator : null;
}

// The characters [start, end) with a space where a word begins, to show
// where a difference lies.
function textOf(page, start, end) {
  if (!page.startsWord) {
    page.startsWord = new Uint8Array(page.codes.length);
    for (const [first] of page.words) page.startsWord[first] = 1;
  }
  let text = '';
  for (let k = start; k < end; k++) {
    if (k > start && page.startsWord[k]) text += ' ';
    text += String.fromCodePoint(page.codes[k]);
  }
  return text;
}

// Scores one output page against the reference page.  Every figure is a
// fraction in [0, 1], or null where it has no denominator.
function scorePage(refPage, outPage) {
  const ref = flatten(refPage);
  const out = flatten(outPage);
  const pairs = alignCharacters(ref, out);
  const matched = pairs.length / 2;
  const attributes = {};
  const mismatches = {};
  const differing = {};
  for (const attribute of ATTRIBUTES) {
    let same = 0;
    const examples = new Map();
    let judged = 0;
    for (let k = 0; k < pairs.length; k += 2) {
      const refValue = styleValue(ref.styles[ref.styleOf[pairs[k]]], attribute);
      let outValue = styleValue(out.styles[out.styleOf[pairs[k + 1]]], attribute);
      // Where the reference sets no family or size it makes no claim; where
      // the output sets none, the reader sees the browser's default.
      if (attribute === 'family') {
        if (refValue === '') continue;
        if (outValue === '') outValue = DEFAULT_FAMILY;
      } else if (attribute === 'size') {
        if (refValue === 0) continue;
        if (outValue === 0) outValue = DEFAULT_SIZE;
      }
      judged++;
      if (refValue === outValue) {
        same++;
      } else {
        const key = `${refValue} -> ${outValue}`;
        const entry = examples.get(key) || { count: 0, at: pairs[k] };
        entry.count++;
        examples.set(key, entry);
      }
    }
    attributes[attribute] = ratio(same, judged);
    differing[attribute] = judged - same;
    mismatches[attribute] = [...examples].sort((x, y) => y[1].count - x[1].count).slice(0, 3)
      .map(([change, { count, at }]) => ({ change, count,
        sample: textOf(ref, Math.max(0, at - 10), Math.min(ref.codes.length, at + 30)) }));
  }
  const summary = SUMMARY_ATTRIBUTES.map((a) => attributes[a]);
  const blocks = compareBlocks(ref, out, pairs);
  const blockCount = ratio(blocks.paired, Math.max(blocks.refBlocks, blocks.outBlocks));
  const blockAlign = ratio(blocks.alignSame, blocks.paired);
  const blockIndent = ratio(blocks.indentSame, blocks.paired);
  const blockParts = [blockCount, blockAlign, blockIndent].filter((v) => v !== null);
  return {
    refChars: ref.codes.length,
    outChars: out.codes.length,
    matched,
    text: ratio(matched, Math.max(ref.codes.length, out.codes.length)),
    attributes,
    attribute: summary.includes(null) ? null : summary.reduce((x, y) => x + y, 0) / summary.length,
    mismatches,
    differing,
    blocks: {
      ref: blocks.refBlocks,
      out: blocks.outBlocks,
      paired: blocks.paired,
      count: blockCount,
      align: blockAlign,
      indent: blockIndent,
      differing: blocks.differing.slice(0, 3).map((d) => ({ ref: d.ref, out: d.out })),
    },
    block: blockParts.length ? blockParts.reduce((x, y) => x + y, 0) / blockParts.length : null,
  };
}

module.exports = {
  ATTRIBUTES,
  SUMMARY_ATTRIBUTES,
  flatten,
  diffRange,
  alignCharacters,
  scorePage,
};
