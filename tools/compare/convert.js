'use strict';
// Runs the converters on the corpus, each file under a time limit and
// measured with GNU time (wall time and peak resident memory).
const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

// How each converter is called.  out is the HTML file to write; cwd is a
// folder of the file's own, where a converter may leave its pictures.  kinds
// are the input formats a converter is compared on.
const MAMMOTH = path.join(__dirname, 'node_modules', '.bin', 'mammoth');
const CONVERTERS = {
  qvsdm: { label: 'qvsdm-convert', kinds: ['rtf', 'docx'], command: (bin, input, out) => [bin, input, '-o', out] },
  // The Markdown writer judged as a converter: its Markdown (pictures as data
  // URIs) rendered to a page by cmark-gfm with the GitHub extensions.
  'qvsdm-markdown': { label: 'qvsdm-convert --to markdown, then cmark-gfm', kinds: ['rtf', 'docx'],
    command: (bin, input, out) => ['bash', '-o', 'pipefail', '-c',
      '{ printf \'<!DOCTYPE html><meta charset="utf-8">\\n\'; "$0" --to markdown --data-uris "$1" | '
      + 'cmark-gfm --unsafe -e table -e strikethrough -e footnotes; } > "$2"', bin, input, out] },
  unrtf: { label: 'unrtf --html', kinds: ['rtf'], stdoutToOutput: true, command: (_bin, input) => ['unrtf', '--html', input] },
  pandoc: { label: 'pandoc -t html -s', kinds: ['rtf', 'docx'],
    command: (_bin, input, out) => ['pandoc', '-f', path.extname(input).slice(1) === 'rtf' ? 'rtf' : 'docx',
      '-t', 'html', '-s', input, '-o', out] },
  abiword: { label: 'abiword --to=html', kinds: ['rtf', 'docx'], command: (_bin, input, out) => ['abiword', '--to=html', '-o', out, input] },
  // mammoth writes a body fragment without a charset: a page of its own
  // around it, in UTF-8, as a user would serve it.
  mammoth: { label: 'mammoth', kinds: ['docx'], stdoutToOutput: true,
    command: (_bin, input) => ['sh', '-c', 'printf \'<!DOCTYPE html><meta charset="utf-8">\'; exec "$0" "$1"', MAMMOTH, input] },
};

// The converters compared by default on each kind of corpus.
const DEFAULT_CONVERTERS = { rtf: ['qvsdm', 'unrtf', 'pandoc', 'abiword'], docx: ['qvsdm', 'pandoc', 'abiword', 'mammoth'] };

function parseTimeReport(text) {
  const wall = /Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (?:(\d+):)?(\d+):([\d.]+)/.exec(text);
  const rss = /Maximum resident set size \(kbytes\): (\d+)/.exec(text);
  const status = /Exit status: (\d+)/.exec(text);
  const signal = /Command terminated by signal (\d+)/.exec(text);
  const user = /User time \(seconds\): ([\d.]+)/.exec(text);
  const system = /System time \(seconds\): ([\d.]+)/.exec(text);
  let seconds = null;
  if (wall) seconds = (Number(wall[1] || 0) * 3600) + Number(wall[2]) * 60 + Number(wall[3]);
  return {
    seconds,
    cpuSeconds: user && system ? Number(user[1]) + Number(system[1]) : null,
    peakKb: rss ? Number(rss[1]) : null,
    exitStatus: status ? Number(status[1]) : null,
    signal: signal ? Number(signal[1]) : null,
  };
}

// Runs argv under `timeout` inside GNU time and resolves with what happened.
function runMeasured(argv, { cwd, timeLimit, stdoutFile, timeFile, env }) {
  return new Promise((resolve) => {
    fs.mkdirSync(cwd, { recursive: true });
    const stdout = stdoutFile ? fs.openSync(stdoutFile, 'w') : 'ignore';
    const started = process.hrtime.bigint();
    const child = spawn('/usr/bin/time',
      ['-v', '-o', timeFile, 'timeout', '-k', '5', String(timeLimit), ...argv],
      { cwd, stdio: ['ignore', stdout, 'pipe'], env: env || process.env });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      if (stderr.length < 4000) stderr += chunk.toString();
    });
    child.on('close', (code) => {
      if (typeof stdout === 'number') fs.closeSync(stdout);
      const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
      let report = { seconds: elapsed, cpuSeconds: null, peakKb: null, exitStatus: code, signal: null };
      try {
        report = { ...report, ...parseTimeReport(fs.readFileSync(timeFile, 'utf8')) };
      } catch (_) { /* time wrote nothing: keep what Node saw */ }
      if (report.seconds === null) report.seconds = elapsed;
      // timeout answers 124 when the limit struck and 137 after its KILL.
      const timedOut = code === 124 || code === 137 || report.exitStatus === 124 || report.exitStatus === 137;
      resolve({ ...report, code, timedOut, stderr: stderr.slice(-1000) });
    });
  });
}

async function pool(items, workers, task) {
  let next = 0;
  const results = new Array(items.length);
  const lanes = Array.from({ length: Math.max(1, Math.min(workers, items.length)) }, async (_, lane) => {
    while (next < items.length) {
      const index = next++;
      results[index] = await task(items[index], lane);
    }
  });
  await Promise.all(lanes);
  return results;
}

// A run kept from an earlier pass; runs kept before processor time was
// recorded get it from their GNU time report.
function readRun(record, timeFile) {
  const run = JSON.parse(fs.readFileSync(record, 'utf8'));
  if (run.cpu === undefined) {
    try {
      run.cpu = parseTimeReport(fs.readFileSync(timeFile, 'utf8')).cpuSeconds;
    } catch (_) {
      run.cpu = null;
    }
  }
  return run;
}

function isEmptyFile(file) {
  try {
    return fs.statSync(file).size === 0;
  } catch (_) {
    return true;
  }
}

// Converts every input with one converter, reusing earlier runs unless told
// to redo them.  Returns { id: run } where run has seconds, peakKb, failure.
async function convertAll(name, inputs, { outDir, jobs, timeLimit, qvsdmBinary, redo, log }) {
  const converter = CONVERTERS[name];
  const dir = path.join(outDir, name);
  fs.mkdirSync(dir, { recursive: true });
  let done = 0;
  const started = Date.now();
  const runs = await pool(inputs, jobs, async (input) => {
    const html = path.join(dir, `${input.id}.html`);
    const record = path.join(dir, `${input.id}.run.json`);
    if (!redo && fs.existsSync(record)) return readRun(record, path.join(dir, `${input.id}.time`));
    fs.rmSync(html, { force: true });
    const argv = converter.command(qvsdmBinary, input.file, html);
    const result = await runMeasured(argv, {
      cwd: path.join(dir, `${input.id}.files`),
      timeLimit,
      stdoutFile: converter.stdoutToOutput ? html : null,
      timeFile: path.join(dir, `${input.id}.time`),
    });
    let failure = null;
    if (result.timedOut) failure = 'time-out';
    else if (result.signal !== null) failure = `crash (signal ${result.signal})`;
    else if (isEmptyFile(html)) failure = result.code === 0 ? 'no output' : `no output (exit ${result.code})`;
    const run = { id: input.id, seconds: result.seconds, cpu: result.cpuSeconds, peakKb: result.peakKb, exit: result.code,
      failure, stderr: failure ? result.stderr : '' };
    fs.writeFileSync(record, JSON.stringify(run));
    done++;
    if (log && done % 50 === 0) log(`${name}: ${done} converted`);
    return run;
  });
  // The wall time of a whole pass, kept for later runs that reuse it.
  const passRecord = path.join(dir, 'pass.json');
  if (done === inputs.length) {
    fs.writeFileSync(passRecord, JSON.stringify({ seconds: (Date.now() - started) / 1000, jobs }));
  }
  const pass = fs.existsSync(passRecord) ? JSON.parse(fs.readFileSync(passRecord, 'utf8')) : null;
  return { runs: Object.fromEntries(runs.map((run) => [run.id, run])), pass };
}

function libreOfficeArgs(profileDir, outDir, files) {
  return ['soffice', `-env:UserInstallation=file://${profileDir}`, '--headless', '--norestore',
    '--convert-to', 'html', '--outdir', outDir, ...files];
}

// The reference: all inputs through one LibreOffice process, then one
// process each for any file that batch left without output.
async function convertReference(inputs, { outDir, timeLimit, batchLimit, log }) {
  const dir = path.join(outDir, 'libreoffice');
  fs.mkdirSync(dir, { recursive: true });
  const batchRecord = path.join(dir, 'batch.json');
  let batch;
  if (fs.existsSync(batchRecord)) {
    batch = readRun(batchRecord, path.join(dir, 'batch.time'));
  } else {
    log(`libreoffice: converting ${inputs.length} files in one process`);
    const result = await runMeasured(
      libreOfficeArgs(path.join(outDir, 'profiles', 'batch'), dir, inputs.map((i) => i.file)),
      { cwd: path.join(outDir, 'profiles'), timeLimit: batchLimit, timeFile: path.join(dir, 'batch.time') });
    batch = { seconds: result.seconds, cpu: result.cpuSeconds, peakKb: result.peakKb, exit: result.code, timedOut: result.timedOut,
      files: inputs.length };
    fs.writeFileSync(batchRecord, JSON.stringify(batch));
  }
  const missing = inputs.filter((i) => isEmptyFile(path.join(dir, `${i.id}.html`)));
  const runs = {};
  for (const input of missing) {
    const record = path.join(dir, `${input.id}.run.json`);
    if (fs.existsSync(record)) {
      runs[input.id] = readRun(record, path.join(dir, `${input.id}.time`));
      continue;
    }
    log(`libreoffice: batch left ${input.id} without output; trying it alone`);
    const result = await runMeasured(
      libreOfficeArgs(path.join(outDir, 'profiles', 'retry'), dir, [input.file]),
      { cwd: path.join(outDir, 'profiles'), timeLimit, timeFile: path.join(dir, `${input.id}.time`) });
    const html = path.join(dir, `${input.id}.html`);
    const failure = isEmptyFile(html) ? (result.timedOut ? 'time-out' : 'no output') : null;
    runs[input.id] = { id: input.id, seconds: result.seconds, cpu: result.cpuSeconds, peakKb: result.peakKb, exit: result.code, failure };
    fs.writeFileSync(record, JSON.stringify(runs[input.id]));
  }
  return { batch, retried: runs };
}

// What one LibreOffice process per file costs: each file converted by a
// process of its own (several at once, each with its own profile).
async function convertLibreOfficeEach(inputs, { outDir, jobs, timeLimit, log }) {
  const dir = path.join(outDir, 'libreoffice-each');
  fs.mkdirSync(dir, { recursive: true });
  const runs = await pool(inputs, jobs, async (input, lane) => {
    const record = path.join(dir, `${input.id}.run.json`);
    if (fs.existsSync(record)) return readRun(record, path.join(dir, `${input.id}.time`));
    const result = await runMeasured(
      libreOfficeArgs(path.join(outDir, 'profiles', `each-${lane}`), dir, [input.file]),
      { cwd: path.join(outDir, 'profiles'), timeLimit, timeFile: path.join(dir, `${input.id}.time`) });
    const html = path.join(dir, `${input.id}.html`);
    let failure = null;
    if (result.timedOut) failure = 'time-out';
    else if (isEmptyFile(html)) failure = 'no output';
    const run = { id: input.id, seconds: result.seconds, cpu: result.cpuSeconds, peakKb: result.peakKb, exit: result.code, failure };
    fs.writeFileSync(record, JSON.stringify(run));
    return run;
  });
  log(`libreoffice: one process per file done`);
  return Object.fromEntries(runs.map((run) => [run.id, run]));
}

module.exports = { CONVERTERS, DEFAULT_CONVERTERS, parseTimeReport, readRun, runMeasured, pool, convertAll, convertReference,
  convertLibreOfficeEach, libreOfficeArgs };
