'use strict';
// Prints the comparison as Markdown and draws it as an SVG bar chart.

function percent(value) {
  return value === null || value === undefined ? '–' : `${(100 * value).toFixed(1)} %`;
}

function whole(value) {
  return value === null || value === undefined ? '–' : `${Math.round(100 * value)} %`;
}

function seconds(value) {
  if (value === null || value === undefined) return '–';
  return value < 10 ? `${value.toFixed(2)} s` : `${value.toFixed(0)} s`;
}

function megabytes(kb) {
  if (!kb) return '–';
  return kb >= 1024 * 1024 ? `${(kb / 1024 / 1024).toFixed(1)} GB` : `${(kb / 1024).toFixed(0)} MB`;
}

function escapeHtml(text) {
  return String(text).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' }[c]));
}

const ATTRIBUTE_NAMES = { bold: 'bold', italic: 'italic', underline: 'underline', strike: 'strike',
  size: 'size', colour: 'colour', family: 'family' };

// The short table: one line per converter, the weakest attributes named.
function summaryTable(results) {
  const lines = [
    '| converter | text agreement | attribute agreement (bold, italic, underline, strike, size, family, colour) | ' +
      'block agreement (count, alignment, indents) | files failed | time for all (wall; processor) | peak memory |',
    '|---|---|---|---|---|---|---|',
  ];
  for (const name of results.converters) {
    const s = results.summary[name];
    const weak = Object.keys(ATTRIBUTE_NAMES).filter((a) => s.attributes[a] !== null && s.attributes[a] < 0.9)
      .map((a) => `${ATTRIBUTE_NAMES[a]} ${whole(s.attributes[a])}`);
    lines.push(`| ${results.labels[name]} | ${percent(s.text)} | ${percent(s.attribute)}${weak.length ? ` (${weak.join(', ')})` : ''} | ` +
      `${percent(s.block)} (count ${whole(s.blockCount)}, alignment ${whole(s.blockAlign)}, indents ${whole(s.blockIndent)}) | ` +
      `${s.failures} | ${seconds(s.seconds)}; ${seconds(s.cpu)} | ${megabytes(s.peakKb)} |`);
  }
  const ref = results.reference;
  if (ref.each) {
    lines.push(`| LibreOffice, one process per file | (reference) | (reference) | (reference) | ${ref.each.failures} | ` +
      `${seconds(ref.each.seconds)}; ${seconds(ref.each.cpu)} | ${megabytes(ref.each.peakKb)} |`);
  }
  lines.push(`| LibreOffice, one process for all | (reference) | (reference) | (reference) | ${ref.failures.length} ` +
    `without text | ${seconds(ref.batch.seconds)}; ${seconds(ref.batch.cpu)} | ${megabytes(ref.batch.peakKb)} |`);
  return lines;
}

function markdown(results) {
  const lines = [];
  lines.push(`Corpus: ${results.corpus} — ${results.files} ${(results.kind || 'rtf').toUpperCase()} files, ${results.judged} judged ` +
    `(${results.reference.failures.length} left out where LibreOffice gave no text).`);
  lines.push('');
  lines.push(`Machine: ${results.machine}; ${results.date}. Debian packages: ${results.versions.packages}` +
    `${results.versions.qvsdm ? `; ${results.versions.qvsdm}` : ''}.`);
  lines.push('');
  lines.push(...summaryTable(results), '', 'In full:', '');
  lines.push('| converter | files | failed | text | attributes | bold | italic | underline | strike | size | colour | family | super/sub | blocks | block count | alignment | indents | time (sum per file) | processor time | wall with -j | peak memory |');
  lines.push('|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|');
  for (const name of results.converters) {
    const s = results.summary[name];
    const a = s.attributes;
    lines.push(`| ${results.labels[name]} | ${s.files} | ${s.failures} | ${percent(s.text)} | ${percent(s.attribute)} | ` +
      `${whole(a.bold)} | ${whole(a.italic)} | ${whole(a.underline)} | ${whole(a.strike)} | ${whole(a.size)} | ` +
      `${whole(a.colour)} | ${whole(a.family)} | ${whole(a.vertical)} | ${percent(s.block)} | ${whole(s.blockCount)} | ` +
      `${whole(s.blockAlign)} | ${whole(s.blockIndent)} | ${seconds(s.seconds)} | ${seconds(s.cpu)} | ${seconds(s.passSeconds)} | ` +
      `${megabytes(s.peakKb)} |`);
  }
  const ref = results.reference;
  const each = ref.each ? `; one process per file: ${ref.each.failures} failed, ${seconds(ref.each.seconds)} summed ` +
    `(${seconds(ref.each.cpu)} of processor time), ` +
    `peak ${megabytes(ref.each.peakKb)}` : '';
  lines.push(`| LibreOffice (reference) | ${results.files} | ${ref.failures.length} | – | – | | | | | | | | | – | | | | ` +
    `one process: ${seconds(ref.batch.seconds)} | ${seconds(ref.batch.cpu)} | | ${megabytes(ref.batch.peakKb)} |`);
  lines.push('');
  lines.push(`LibreOffice${each}.`);
  if (ref.failures.length) {
    lines.push('');
    lines.push('Left out (LibreOffice gave no text): ' + ref.failures.map((f) => `${f.id} (${f.reason})`).join(', ') + '.');
  }
  if (results.large) {
    lines.push('');
    lines.push(`Large document alone (${results.large.file}, ${(results.large.bytes / 1e6).toFixed(1)} MB, limit ${results.large.limit} s):`);
    lines.push('');
    lines.push('| converter | time | processor time | peak memory | HTML written |');
    lines.push('|---|---|---|---|---|');
    for (const [name, run] of Object.entries(results.large.runs)) {
      const time = run.timedOut ? `> ${results.large.limit} s (stopped)` : seconds(run.seconds);
      lines.push(`| ${results.labels[name] || 'LibreOffice, one process'} | ${time} | ${seconds(run.cpu)} | ${megabytes(run.peakKb)} | ${(run.outBytes / 1e6).toFixed(1)} MB |`);
    }
  }
  if (results.batch) {
    const b = results.batch;
    lines.push('');
    lines.push(`Batch: qvsdm-convert -j ${b.jobs} on ${b.files} files: ${seconds(b.seconds)} ` +
      `(${seconds(b.cpu)} of processor time), peak ${megabytes(b.peakKb)}, ` +
      `${b.written} HTML files (exit ${b.exit}); LibreOffice in one process, right after: ${seconds(b.libreOfficeSeconds)}; ` +
      `ratio ${b.ratio.toFixed(1)}×.`);
  }
  for (const note of results.notes) lines.push('', `Note: ${note}`);
  if (results.converters.includes('qvsdm')) lines.push('', ...disagreementLines(results, 'qvsdm'));
  return lines.join('\n') + '\n';
}

// Where one converter differs most from the reference, for its authors.
function disagreementLines(results, name) {
  const d = results.disagreements[name];
  const lines = [`## Where ${results.labels[name]} disagrees most with LibreOffice`, ''];
  lines.push(`Failed: ${d.failures.length ? d.failures.map((f) => `${f.id} (${f.failure})`).join(', ') : 'none'}.`);
  lines.push('', 'Least text in common (visible characters, whitespace left out):', '');
  for (const t of d.text) lines.push(`- ${t.id}: ${percent(t.text)} (LibreOffice ${t.refChars}, output ${t.outChars})`);
  for (const [attribute, files] of Object.entries(d.attributes)) {
    if (!files.length) continue;
    lines.push('', `${attribute} (LibreOffice -> output):`, '');
    const changes = (d.changes && d.changes[attribute]) || [];
    if (changes.length) {
      lines.push('- commonest: ' + changes.map((c) => `${c.change} in ${c.files} files (${c.characters} characters, e.g. ${c.example})`).join('; '));
    }
    for (const f of files) {
      const examples = f.examples.map((e) => `${e.change} ×${e.count} at “${e.sample}”`).join('; ');
      lines.push(`- ${f.id}: ${percent(f.agreement)}, ${f.differing} characters differ: ${examples}`);
    }
  }
  lines.push('', 'Blocks ([alignment, left indent px, first-line indent px], LibreOffice -> output):', '');
  if (d.blockChanges && d.blockChanges.length) {
    lines.push('- commonest: ' + d.blockChanges.map((c) => `${c.change} in ${c.files} files (e.g. ${c.example})`).join('; '));
  }
  for (const b of d.blocks) {
    const shown = b.differing.map((x) => `${JSON.stringify(x.ref)} -> ${JSON.stringify(x.out)}`).join('; ');
    lines.push(`- ${b.id}: ${b.ref} blocks in LibreOffice, ${b.out} in output, ${b.paired} paired${shown ? `; ${shown}` : ''}`);
  }
  return lines;
}

// One group of bars per converter: text, attributes and blocks, in percent.
function chartHtml(results) {
  const series = [['text', 'text', '#3366cc'], ['attribute', 'attributes', '#dc8a1a'], ['block', 'blocks', '#2a9d5c']];
  const names = results.converters;
  const groupWidth = 190;
  const barWidth = 44;
  const left = 60;
  const top = 50;
  const height = 250;
  const width = left + names.length * groupWidth + 20;
  const parts = [];
  parts.push(`<text x="${left}" y="22" font-size="16" font-weight="bold">Agreement with LibreOffice's rendering ` +
    `(${results.judged} files, ${escapeHtml(results.date.slice(0, 10))})</text>`);
  for (let tick = 0; tick <= 100; tick += 20) {
    const y = top + height - (tick / 100) * height;
    parts.push(`<line x1="${left}" x2="${width - 10}" y1="${y}" y2="${y}" stroke="#ddd"/>`);
    parts.push(`<text x="${left - 8}" y="${y + 4}" font-size="11" text-anchor="end">${tick} %</text>`);
  }
  names.forEach((name, g) => {
    const s = results.summary[name];
    const x0 = left + g * groupWidth + 20;
    series.forEach(([key, , colour], k) => {
      const value = s[key] || 0;
      const h = value * height;
      const x = x0 + k * (barWidth + 6);
      parts.push(`<rect x="${x}" y="${top + height - h}" width="${barWidth}" height="${h}" fill="${colour}"/>`);
      parts.push(`<text x="${x + barWidth / 2}" y="${top + height - h - 4}" font-size="11" text-anchor="middle">` +
        `${(100 * value).toFixed(1)}</text>`);
    });
    parts.push(`<text x="${x0 + 75}" y="${top + height + 18}" font-size="13" text-anchor="middle">` +
      `${escapeHtml(results.labels[name])}</text>`);
    parts.push(`<text x="${x0 + 75}" y="${top + height + 34}" font-size="11" fill="#555" text-anchor="middle">` +
      `${s.failures} failed · peak ${megabytes(s.peakKb)}</text>`);
  });
  series.forEach(([, label, colour], k) => {
    const x = left + k * 110;
    parts.push(`<rect x="${x}" y="${top + height + 48}" width="12" height="12" fill="${colour}"/>`);
    parts.push(`<text x="${x + 18}" y="${top + height + 58}" font-size="12">${label}</text>`);
  });
  // Below: the time each took for all files, on a logarithmic scale, with
  // LibreOffice's own two ways of running.
  const timeTop = top + height + 90;
  // Processor time, since wall times swell when the machine is busy.
  const wall = (value) => `wall ${seconds(value)}`;
  const timeRows = names.map((name) => [results.labels[name], results.summary[name].cpu,
    [wall(results.summary[name].seconds),
      results.summary[name].failures ? `${results.summary[name].failures} failed` : ''].filter(Boolean).join(', ')]);
  if (results.reference.each) {
    timeRows.push(['LibreOffice, one process per file', results.reference.each.cpu, wall(results.reference.each.seconds)]);
  }
  timeRows.push(['LibreOffice, one process for all', results.reference.batch.cpu, wall(results.reference.batch.seconds)]);
  const labelWidth = 230;
  const barSpace = width - left - labelWidth - 90;
  const lowest = 0.1;
  const highest = Math.max(1000, ...timeRows.map((r) => r[1] || 0));
  const scale = (value) => (Math.log10(Math.max(value, lowest)) - Math.log10(lowest)) /
    (Math.log10(highest) - Math.log10(lowest)) * barSpace;
  parts.push(`<text x="${left}" y="${timeTop - 12}" font-size="14" font-weight="bold">` +
    'Processor time for all files (logarithmic scale)</text>');
  timeRows.forEach(([label, value, note], row) => {
    const y = timeTop + row * 24;
    parts.push(`<text x="${left + labelWidth - 8}" y="${y + 13}" font-size="12" text-anchor="end">${escapeHtml(label)}</text>`);
    parts.push(`<rect x="${left + labelWidth}" y="${y}" width="${Math.max(1, scale(value || 0))}" height="17" fill="#7a6fb0"/>`);
    parts.push(`<text x="${left + labelWidth + scale(value || 0) + 6}" y="${y + 13}" font-size="11">` +
      `${seconds(value)}${note ? ` (${note})` : ''}</text>`);
  });
  const svgHeight = timeTop + timeRows.length * 24 + 10;
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><style>body{margin:0;font-family:'DejaVu Sans',sans-serif}</style></head>` +
    `<body><svg xmlns="http://www.w3.org/2000/svg" width="${width}" height="${svgHeight}">` +
    `<rect width="100%" height="100%" fill="white"/>${parts.join('')}</svg></body></html>`;
}

module.exports = { markdown, chartHtml, percent };
