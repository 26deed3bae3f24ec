'use strict';
// Runs inside the rendered page (passed to page.evaluate as a function, so it
// must not close over anything from Node).  Returns the visible text as runs
// of equally styled characters, each run tied to the block that holds it:
//   { styles: [[bold, italic, underline, strike, sizePx, colour, family,
//               vertical]],
//     blocks: [[align, leftPx, textIndentPx]],
//     runs:   [[text, styleIndex, blockIndex]] }
// Styles and blocks are interned so that a long page stays small in JSON.
// A family of '' and a size of 0 mean the page sets none for that text.
function extractPage(options) {
  const UNSET_FAMILY = 'qvsdm-compare-unset-family';
  // The same for the size: a root size a hair off the browser's 16 px.
  const UNSET_SIZE = 16.0123;
  // LibreOffice's export writes a paragraph's alignment as an align
  // attribute, and its own style sheet's "p { text-align: left }" then hides
  // it; on the reference page the attribute is made to show, as LibreOffice
  // means it.
  if (options && options.alignAttributesWin) {
    const alignFix = document.createElement('style');
    alignFix.textContent = ['left', 'right', 'center', 'justify']
      .map((a) => `[align="${a}" i] { text-align: ${a} !important; }`).join('\n');
    (document.head || document.documentElement).append(alignFix);
  }
  const styles = [];
  const styleIndex = new Map();
  const blocks = [];
  const blockIndex = new Map();
  const runs = [];
  const body = document.body;
  if (!body) return { styles, blocks, runs };

  // Text whose family nothing in the page sets shows the browser's default;
  // a rule that loses to every rule of the page marks it, so that the
  // comparison can tell "unset" from a family named on purpose.
  const unsetMark = document.createElement('style');
  unsetMark.textContent = `:where(html) { font-family: ${UNSET_FAMILY}; font-size: ${UNSET_SIZE}px; }`;
  (document.head || document.documentElement).prepend(unsetMark);

  const blockDisplays = new Set(['block', 'list-item', 'table-cell', 'flow-root',
    'table-caption']);
  const styleCache = new Map();

  function computed(element) {
    let style = styleCache.get(element);
    if (!style) {
      style = getComputedStyle(element);
      styleCache.set(element, style);
    }
    return style;
  }

  function nearestBlock(element) {
    for (let node = element; node && node !== document.documentElement; node = node.parentElement) {
      if (blockDisplays.has(computed(node).display)) return node;
    }
    return body;
  }

  function roundTo2(px) {
    return Math.round(px / 2) * 2;
  }

  function alignOf(style) {
    const align = style.textAlign;
    const rtl = style.direction === 'rtl';
    if (align === 'start') return rtl ? 'right' : 'left';
    if (align === 'end') return rtl ? 'left' : 'right';
    if (align === '-webkit-center') return 'center';
    if (align === '-webkit-left') return 'left';
    if (align === '-webkit-right') return 'right';
    return align;
  }

  // The left indent a reader sees: margins and paddings of the block and of
  // its ancestors, so that nested lists and quotes count however a converter
  // nests its elements.  A table cell's own padding is cell spacing, not an
  // indent, and the cell is where the count starts again.
  function leftIndentOf(block) {
    let total = 0;
    for (let node = block; node && node !== body && node !== document.documentElement;
      node = node.parentElement) {
      const style = computed(node);
      if (style.display === 'table-cell') break;
      total += parseFloat(style.marginLeft) || 0;
      total += parseFloat(style.paddingLeft) || 0;
    }
    return roundTo2(total);
  }

  function blockId(block) {
    let id = blockIndex.get(block);
    if (id === undefined) {
      const style = computed(block);
      id = blocks.length;
      blocks.push([alignOf(style), leftIndentOf(block),
        roundTo2(parseFloat(style.textIndent) || 0)]);
      blockIndex.set(block, id);
    }
    return id;
  }

  function firstFamily(family) {
    const first = family.split(',')[0] || '';
    const name = first.trim().replace(/^["']|["']$/g, '').toLowerCase();
    return name === UNSET_FAMILY ? '' : name;
  }

  // Decorations and raised baselines propagate from ancestors without being
  // inherited properties, so they are gathered along the ancestor chain.
  const inheritedCache = new Map();
  function decorationsOf(element) {
    let cached = inheritedCache.get(element);
    if (cached) return cached;
    const parent = element.parentElement;
    const fromParent = parent && parent !== document.documentElement
      ? decorationsOf(parent) : { underline: false, strike: false, vertical: '' };
    const style = computed(element);
    const line = style.textDecorationLine || '';
    let vertical = fromParent.vertical;
    const tag = element.tagName;
    const va = style.verticalAlign;
    if (tag === 'SUP' || va === 'super') vertical = 'super';
    else if (tag === 'SUB' || va === 'sub') vertical = 'sub';
    else if (/^-?[\d.]+(px|%|em|pt)$/.test(va)) {
      const amount = parseFloat(va);
      if (amount > 0) vertical = 'super';
      else if (amount < 0) vertical = 'sub';
    }
    cached = {
      underline: fromParent.underline || line.includes('underline'),
      strike: fromParent.strike || line.includes('line-through'),
      vertical,
    };
    inheritedCache.set(element, cached);
    return cached;
  }

  function sizeOf(style) {
    const px = parseFloat(style.fontSize) || 0;
    return Math.abs(px - UNSET_SIZE) < 0.001 ? 0 : Math.round(px);
  }

  function styleId(element) {
    const style = computed(element);
    const decorations = decorationsOf(element);
    const weight = parseInt(style.fontWeight, 10) || (style.fontWeight === 'bold' ? 700 : 400);
    const entry = [
      weight >= 600 ? 1 : 0,
      style.fontStyle === 'italic' || style.fontStyle.startsWith('oblique') ? 1 : 0,
      decorations.underline ? 1 : 0,
      decorations.strike ? 1 : 0,
      sizeOf(style),
      style.color,
      firstFamily(style.fontFamily),
      decorations.vertical,
    ];
    const key = entry.join('|');
    let id = styleIndex.get(key);
    if (id === undefined) {
      id = styles.length;
      styles.push(entry);
      styleIndex.set(key, id);
    }
    return id;
  }

  const visibleCache = new Map();
  function isVisible(element) {
    let visible = visibleCache.get(element);
    if (visible === undefined) {
      visible = element.checkVisibility
        ? element.checkVisibility({ visibilityProperty: true, contentVisibilityAuto: false })
        : computed(element).display !== 'none' && computed(element).visibility !== 'hidden';
      visibleCache.set(element, visible);
    }
    return visible;
  }

  // What the reader sees after text-transform; a converter may write the
  // capitals into the text instead.
  function transformed(text, transform) {
    if (transform === 'uppercase') return text.toUpperCase();
    if (transform === 'lowercase') return text.toLowerCase();
    if (transform === 'capitalize') return text.replace(/(^|\s)(\S)/g, (_, space, first) => space + first.toUpperCase());
    return text;
  }

  function separate(block) {
    const last = runs[runs.length - 1];
    if (last && last[1] !== -1) runs.push([' ', -1, block]);
  }

  const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
  let lastBlock = -1;
  for (let node = walker.currentNode; node; node = walker.nextNode()) {
    if (node.nodeType === Node.ELEMENT_NODE) {
      // A line break separates words the way a space does.
      if (node.tagName === 'BR') separate(lastBlock);
      continue;
    }
    const parent = node.parentElement;
    if (!parent) continue;
    const tag = parent.tagName;
    if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'NOSCRIPT' || tag === 'TEMPLATE') continue;
    const text = node.nodeValue;
    if (!text || !isVisible(parent)) continue;
    const block = blockId(nearestBlock(parent));
    if (block !== lastBlock) separate(block);
    lastBlock = block;
    if (/^\s*$/.test(text)) {
      separate(block);
      continue;
    }
    runs.push([transformed(text, computed(parent).textTransform), styleId(parent), block]);
  }
  return { styles, blocks, runs };
}

module.exports = { extractPage };
