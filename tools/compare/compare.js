#!/usr/bin/env node
'use strict';
// Converts a corpus of RTF or DOCX files with qvsdm-convert and with the converters
// Debian packages, renders every HTML page in headless Chromium and scores
// each converter's pages against LibreOffice's.  See docs/comparison.md.
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { CONVERTERS, DEFAULT_CONVERTERS, convertAll, convertReference, convertLibreOfficeEach, runMeasured, readRun, libreOfficeArgs } = require('./convert');
const { extractAll, screenshot } = require('./render');
const { scorePage, ATTRIBUTES } = require('./align');
const { summarise, worstFiles, commonChanges, commonBlockChanges } = require('./metrics');
const report = require('./report');

const USAGE = `usage: compare-converters.sh CORPUS [--kind rtf|docx] [--out DIR] [--converters qvsdm,qvsdm-markdown,unrtf,pandoc,abiword,mammoth]
       [--jobs N] [--pages N] [--qvsdm PATH] [--timeout SECONDS] [--redo NAMES]
       [--no-lo-per-file] [--measure-large] [--measure-batch]`;

function parseArguments(argv, repo) {
  const options = {
    corpus: null,
    out: '/tmp/compare',
    kind: 'rtf',
    converters: null,
    jobs: os.cpus().length,
    pages: Math.min(8, os.cpus().length),
    qvsdm: path.join(repo, 'build/tools/convert/qvsdm-convert'),
    timeout: 120,
    redo: new Set(['qvsdm', 'qvsdm-markdown']),
    loPerFile: true,
    measureLarge: false,
    measureBatch: false,
  };
  const value = (i) => {
    if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--kind') options.kind = value(i++);
    else if (arg === '--out') options.out = path.resolve(value(i++));
    else if (arg === '--converters') options.converters = value(i++).split(',').filter(Boolean);
    else if (arg === '--jobs') options.jobs = Number(value(i++));
    else if (arg === '--pages') options.pages = Number(value(i++));
    else if (arg === '--qvsdm') options.qvsdm = path.resolve(value(i++));
    else if (arg === '--timeout') options.timeout = Number(value(i++));
    else if (arg === '--redo') options.redo = new Set(value(i++).split(',').filter(Boolean));
    else if (arg === '--no-lo-per-file') options.loPerFile = false;
    else if (arg === '--measure-large') options.measureLarge = true;
    else if (arg === '--measure-batch') options.measureBatch = true;
    else if (arg === '-h' || arg === '--help') throw new Error(USAGE);
    else if (arg.startsWith('-')) throw new Error(`unknown option ${arg}\n${USAGE}`);
    else if (options.corpus === null) options.corpus = path.resolve(arg);
    else throw new Error(USAGE);
  }
  if (options.corpus === null) options.corpus = path.resolve(repo, '../shared/corpus');
  if (!DEFAULT_CONVERTERS[options.kind]) throw new Error(`unknown kind ${options.kind}; known: rtf, docx`);
  if (options.converters === null) options.converters = DEFAULT_CONVERTERS[options.kind];
  for (const name of options.converters) {
    if (!CONVERTERS[name]) throw new Error(`unknown converter ${name}; known: ${Object.keys(CONVERTERS).join(', ')}`);
    if (!CONVERTERS[name].kinds.includes(options.kind)) throw new Error(`${name} does not read ${options.kind}`);
  }
  if (!(options.jobs >= 1) || !(options.pages >= 1) || !(options.timeout > 0)) throw new Error(USAGE);
  return options;
}

function log(message) {
  process.stderr.write(`compare: ${message}\n`);
}

const INPUT_PATTERNS = { rtf: /\.rtf(\.gz)?$/i, docx: /\.(docx|docm|dotx|dotm)$/i };

function findInputs(dir, kind) {
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (INPUT_PATTERNS[kind].test(entry.name)) found.push(full);
    }
  };
  walk(dir);
  return found;
}

// Copies (or unpacks) every input under a name unique in the corpus, since
// LibreOffice names its output after the input's base name.
function stageInputs(corpus, outDir, kind) {
  const dir = path.join(outDir, 'inputs');
  fs.mkdirSync(dir, { recursive: true });
  return findInputs(corpus, kind).map((source) => {
    const relative = path.relative(corpus, source);
    const id = relative.replace(INPUT_PATTERNS[kind], '').split(path.sep).join('__').replace(/[^\w.+-]/g, '_');
    // A template or macro document is staged as a document: the converters
    // tell the kinds apart by content, LibreOffice and pandoc by name.
    const file = path.join(dir, `${id}.${kind}`);
    if (!fs.existsSync(file)) {
      const bytes = fs.readFileSync(source);
      fs.writeFileSync(file, /\.gz$/i.test(source) ? zlib.gunzipSync(bytes) : bytes);
    }
    return { id, relative, file, bytes: fs.statSync(file).size };
  });
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function hasText(page) {
  return page.runs.some(([text, style]) => style >= 0 && /\S/.test(text));
}

function versions(qvsdmBinary) {
  const { execFileSync } = require('child_process');
  const first = (argv) => {
    try {
      return execFileSync(argv[0], argv.slice(1), { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
        .split('\n').find((l) => l.trim()) || '';
    } catch (error) {
      return String(error.stdout || error.stderr || '').split('\n').find((l) => l.trim()) || 'unknown';
    }
  };
  const packages = first(['dpkg-query', '-W', '-f', '${Package} ${Version}, ',
    'libreoffice-writer', 'unrtf', 'pandoc', 'abiword', 'chromium']).replace(/, $/, '');
  return {
    packages,
    qvsdm: qvsdmBinary ? first([qvsdmBinary, '--version']).trim() : null,
    libreoffice: first(['soffice', '--version']).trim(),
    unrtf: first(['sh', '-c', 'unrtf --version 2>&1']).trim(),
    pandoc: first(['pandoc', '--version']).trim(),
    abiword: first(['abiword', '--version']).trim(),
    mammoth: fs.existsSync(path.join(__dirname, 'node_modules', 'mammoth', 'package.json'))
      ? `mammoth ${readJson(path.join(__dirname, 'node_modules', 'mammoth', 'package.json')).version}` : null,
    chromium: first(['chromium', '--version']).trim(),
  };
}

async function measureLarge(inputs, options, converters) {
  const largest = inputs.reduce((x, y) => (y.bytes > x.bytes ? y : x));
  const dir = path.join(options.out, 'large');
  fs.mkdirSync(dir, { recursive: true });
  const limit = Math.max(options.timeout, 400);
  const results = { file: largest.relative, bytes: largest.bytes, limit, runs: {} };
  const names = ['libreoffice', ...converters];
  for (const name of names) {
    const record = path.join(dir, `${name}.json`);
    if (!options.redo.has(name) && fs.existsSync(record)) {
      results.runs[name] = readRun(record, path.join(dir, `${name}.time`));
      continue;
    }
    log(`large document alone: ${name}`);
    const html = path.join(dir, `${name}.html`);
    fs.rmSync(html, { force: true });
    let argv;
    if (name === 'libreoffice') {
      argv = ['soffice', `-env:UserInstallation=file://${path.join(options.out, 'profiles', 'large')}`,
        '--headless', '--norestore', '--convert-to', 'html', '--outdir', path.join(dir, 'lo'), largest.file];
    } else {
      argv = CONVERTERS[name].command(options.qvsdm, largest.file, html);
    }
    const result = await runMeasured(argv, { cwd: path.join(dir, `${name}.files`), timeLimit: limit,
      stdoutFile: CONVERTERS[name] && CONVERTERS[name].stdoutToOutput ? html : null,
      timeFile: path.join(dir, `${name}.time`) });
    let outBytes = 0;
    const produced = name === 'libreoffice' ? path.join(dir, 'lo', `${largest.id}.html`) : html;
    try { outBytes = fs.statSync(produced).size; } catch (_) { /* none */ }
    results.runs[name] = { seconds: result.seconds, cpu: result.cpuSeconds, peakKb: result.peakKb, timedOut: result.timedOut,
      exit: result.code, outBytes };
    fs.writeFileSync(record, JSON.stringify(results.runs[name]));
  }
  return results;
}

async function measureBatch(inputs, options, referenceBatch) {
  const dir = path.join(options.out, 'batch');
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const jobs = os.cpus().length;
  log(`batch: qvsdm-convert -j ${jobs} on ${inputs.length} files`);
  const result = await runMeasured([options.qvsdm, '-j', String(jobs), '-o', dir, ...inputs.map((i) => i.file)],
    { cwd: dir, timeLimit: 1800, timeFile: path.join(options.out, 'batch.time') });
  const written = fs.readdirSync(dir).filter((f) => f.endsWith('.html')).length;
  // The baseline in the same run: LibreOffice converting the same files in
  // one process, right after.
  const loDir = path.join(options.out, 'batch-libreoffice');
  fs.rmSync(loDir, { recursive: true, force: true });
  log(`batch: LibreOffice in one process on ${inputs.length} files`);
  const lo = await runMeasured(libreOfficeArgs(path.join(options.out, 'profiles', 'batch'), loDir,
    inputs.map((i) => i.file)), { cwd: path.join(options.out, 'profiles'), timeLimit: 3600,
    timeFile: path.join(options.out, 'batch-libreoffice.time') });
  const libreOfficeSeconds = lo.timedOut ? referenceBatch.seconds : lo.seconds;
  return { jobs, files: inputs.length, written, seconds: result.seconds, cpu: result.cpuSeconds, peakKb: result.peakKb, exit: result.code,
    libreOfficeSeconds, libreOfficePeakKb: lo.peakKb, ratio: libreOfficeSeconds / result.seconds };
}

async function main() {
  const repo = path.resolve(__dirname, '../..');
  const options = parseArguments(process.argv.slice(2), repo);
  if (!fs.existsSync(options.corpus)) throw new Error(`no corpus at ${options.corpus}`);
  fs.mkdirSync(options.out, { recursive: true });
  const notes = [];
  let converters = options.converters;
  if (converters.some((c) => c.startsWith('qvsdm')) && !fs.existsSync(options.qvsdm)) {
    notes.push(`qvsdm-convert not found at ${options.qvsdm}: left out`);
    log(notes[notes.length - 1]);
    converters = converters.filter((c) => !c.startsWith('qvsdm'));
  }

  const inputs = stageInputs(options.corpus, options.out, options.kind);
  if (!inputs.length) throw new Error(`no ${options.kind} files under ${options.corpus}`);
  log(`${inputs.length} ${options.kind.toUpperCase()} files under ${options.corpus}`);

  const reference = await convertReference(inputs, { outDir: options.out, timeLimit: options.timeout,
    batchLimit: 3600, log });
  const loEach = options.loPerFile
    ? await convertLibreOfficeEach(inputs, { outDir: options.out, jobs: options.jobs,
      timeLimit: options.timeout, log })
    : null;

  const runs = {};
  const passSeconds = {};
  for (const name of converters) {
    log(`converting with ${name}`);
    const converted = await convertAll(name, inputs, { outDir: options.out, jobs: options.jobs,
      timeLimit: options.timeout, qvsdmBinary: options.qvsdm, redo: options.redo.has(name), log });
    runs[name] = converted.runs;
    passSeconds[name] = converted.pass && converted.pass.seconds;
  }

  const jsonOf = (name, id) => path.join(options.out, 'extract', name, `${id}.json`);
  const htmlOf = (name, id) => path.join(options.out, name, `${id}.html`);
  const jobs = [];
  for (const input of inputs) {
    if (fs.existsSync(htmlOf('libreoffice', input.id))) {
      jobs.push({ html: htmlOf('libreoffice', input.id), json: jsonOf('libreoffice', input.id), reference: true });
    }
    for (const name of converters) {
      if (!runs[name][input.id].failure) jobs.push({ html: htmlOf(name, input.id), json: jsonOf(name, input.id) });
    }
  }
  const started = Date.now();
  const renderErrors = await extractAll(jobs, { pages: options.pages, pageTimeout: 300000, log,
    folder: path.join(options.out, 'extract') });
  log(`rendering took ${((Date.now() - started) / 1000).toFixed(0)} s`);

  // The reference decides which files are judged.
  const referenceFailures = [];
  const judged = [];
  for (const input of inputs) {
    const json = jsonOf('libreoffice', input.id);
    if (!fs.existsSync(json)) {
      const retried = reference.retried[input.id];
      referenceFailures.push({ id: input.id, reason: renderErrors[json] || (retried && retried.failure) || 'no output' });
      continue;
    }
    const page = readJson(json);
    if (!hasText(page)) {
      referenceFailures.push({ id: input.id, reason: 'no visible text' });
      continue;
    }
    judged.push({ input, page });
  }

  log(`scoring ${judged.length} files`);
  const perConverter = {};
  for (const name of converters) {
    perConverter[name] = judged.map(({ input, page }) => {
      const run = runs[name][input.id];
      let failure = run.failure;
      let score = null;
      const json = jsonOf(name, input.id);
      if (!failure && !fs.existsSync(json)) failure = `not rendered: ${renderErrors[json] || 'unknown'}`;
      if (!failure) {
        const outPage = readJson(json);
        if (!hasText(outPage)) failure = 'empty output';
        else score = scorePage(page, outPage);
      }
      return { id: input.id, failure, score };
    });
  }

  const summary = {};
  for (const name of converters) {
    const all = Object.values(runs[name]);
    summary[name] = {
      ...summarise(perConverter[name]),
      seconds: all.reduce((t, r) => t + r.seconds, 0),
      cpu: all.reduce((t, r) => t + (r.cpu || 0), 0),
      peakKb: Math.max(...all.map((r) => r.peakKb || 0)),
      passSeconds: passSeconds[name],
      failuresAll: all.filter((r) => r.failure).length,
    };
  }
  const referenceSummary = {
    batch: reference.batch,
    each: loEach && {
      seconds: Object.values(loEach).reduce((t, r) => t + r.seconds, 0),
      cpu: Object.values(loEach).reduce((t, r) => t + (r.cpu || 0), 0),
      peakKb: Math.max(...Object.values(loEach).map((r) => r.peakKb || 0)),
      failures: Object.values(loEach).filter((r) => r.failure).length,
    },
    failures: referenceFailures,
  };

  const disagreements = {};
  for (const name of converters) {
    disagreements[name] = {
      text: perConverter[name].filter((f) => !f.failure && f.score.text < 0.98)
        .sort((x, y) => (x.score.text - y.score.text)).slice(0, 8)
        .map((f) => ({ id: f.id, text: f.score.text, refChars: f.score.refChars, outChars: f.score.outChars })),
      failures: perConverter[name].filter((f) => f.failure).map((f) => ({ id: f.id, failure: f.failure })),
      attributes: Object.fromEntries(ATTRIBUTES.map((a) => [a, worstFiles(perConverter[name], a, 6)])),
      changes: Object.fromEntries(ATTRIBUTES.map((a) => [a, commonChanges(perConverter[name], a, 4)])),
      blockChanges: commonBlockChanges(perConverter[name], 6),
      blocks: perConverter[name].filter((f) => !f.failure && f.score.block !== null && f.score.block < 0.9)
        .sort((x, y) => x.score.block - y.score.block).slice(0, 8)
        .map((f) => ({ id: f.id, ...f.score.blocks })),
    };
  }

  const results = {
    date: new Date().toISOString(),
    machine: `${os.cpus().length} cores, ${Math.round(os.totalmem() / 2 ** 30)} GiB`,
    corpus: options.corpus,
    kind: options.kind,
    files: inputs.length,
    judged: judged.length,
    versions: versions(converters.includes('qvsdm') ? options.qvsdm : null),
    notes,
    converters,
    labels: Object.fromEntries(converters.map((c) => [c, CONVERTERS[c].label])),
    summary,
    reference: referenceSummary,
    disagreements,
    perFile: Object.fromEntries(converters.map((c) => [c, perConverter[c].map((f) => ({ id: f.id,
      failure: f.failure, text: f.score && f.score.text, attribute: f.score && f.score.attribute,
      block: f.score && f.score.block, attributes: f.score && f.score.attributes }))])),
  };
  if (options.measureLarge) results.large = await measureLarge(inputs, options, converters);
  if (options.measureBatch && converters.includes('qvsdm')) {
    results.batch = await measureBatch(inputs, options, reference.batch);
  }

  fs.writeFileSync(path.join(options.out, 'results.json'), JSON.stringify(results, null, 1));
  const markdown = report.markdown(results);
  fs.writeFileSync(path.join(options.out, 'report.md'), markdown);
  const chartHtml = path.join(options.out, 'chart.html');
  fs.writeFileSync(chartHtml, report.chartHtml(results));
  await screenshot(chartHtml, path.join(options.out, 'chart.png'), { width: 900, height: 400 });
  process.stdout.write(markdown);
  log(`wrote ${path.join(options.out, 'results.json')}, report.md and chart.png`);
}

main().catch((error) => {
  process.stderr.write(`compare: ${error.message}\n`);
  process.exit(2);
});
