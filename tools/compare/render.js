'use strict';
// Renders HTML files in Debian's headless Chromium, several pages at once in
// one browser, and extracts what a reader sees (see extract-page.js).
const fs = require('fs');
const os = require('os');
const path = require('path');
const { extractPage } = require('./extract-page');
const { pool } = require('./convert');

// Raised whenever extract-page.js changes what it returns.
const EXTRACT_VERSION = '4';
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

function chromiumFlags() {
  const flags = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'];
  // The sandbox refuses to start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  return flags;
}

async function openBrowser() {
  let chromium;
  try {
    ({ chromium } = require('playwright-core'));
  } catch (_) {
    throw new Error('playwright-core is missing: run scripts/install-compare-deps.sh');
  }
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'qvsdm-compare-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: chromiumFlags(),
    // Documents' scripts never run, and nothing leaves the machine.
    javaScriptEnabled: false,
    offline: true,
    viewport: { width: 1000, height: 800 },
  });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    return url.startsWith('file:') || url.startsWith('data:') ? route.continue() : route.abort();
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// Extracts every job ({ html, json, reference }) whose JSON is missing or older than its
// HTML.  Returns { json: error } for pages that could not be rendered.
async function extractAll(jobs, { pages, pageTimeout, log, folder }) {
  // Pages extracted by another version of the extraction are done again.
  const stamp = path.join(folder, 'VERSION');
  const current = fs.existsSync(stamp) ? fs.readFileSync(stamp, 'utf8') : '';
  if (current !== EXTRACT_VERSION) {
    fs.rmSync(folder, { recursive: true, force: true });
    fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(stamp, EXTRACT_VERSION);
  }
  const todo = jobs.filter(({ html, json }) => {
    try {
      return fs.statSync(json).mtimeMs < fs.statSync(html).mtimeMs;
    } catch (_) {
      return true;
    }
  });
  const errors = {};
  if (!todo.length) return errors;
  // The largest pages first, so that they do not finish last alone.
  todo.sort((x, y) => fs.statSync(y.html).size - fs.statSync(x.html).size);
  log(`rendering ${todo.length} pages, ${pages} at a time`);
  const browser = await openBrowser();
  let done = 0;
  try {
    await pool(todo, pages, async ({ html, json, reference }) => {
      const page = await browser.context.newPage();
      page.setDefaultTimeout(pageTimeout);
      try {
        await page.goto(`file://${html}`, { waitUntil: 'load', timeout: pageTimeout });
        const extracted = await page.evaluate(extractPage, { alignAttributesWin: Boolean(reference) });
        fs.mkdirSync(path.dirname(json), { recursive: true });
        fs.writeFileSync(json, JSON.stringify(extracted));
      } catch (error) {
        errors[json] = String(error.message || error).split('\n')[0];
        fs.rmSync(json, { force: true });
      } finally {
        await page.close().catch(() => {});
      }
      done++;
      if (done % 100 === 0) log(`rendered ${done} of ${todo.length}`);
    });
  } finally {
    await browser.close();
  }
  return errors;
}

// Screenshots an HTML file (the chart) to a PNG.
async function screenshot(html, png, { width, height }) {
  const browser = await openBrowser();
  try {
    const page = await browser.context.newPage();
    await page.setViewportSize({ width, height });
    await page.goto(`file://${html}`, { waitUntil: 'load' });
    // The chart alone, without the page around it.
    const chart = page.locator('svg').first();
    if (await chart.count()) await chart.screenshot({ path: png });
    else await page.screenshot({ path: png, fullPage: true });
  } finally {
    await browser.close();
  }
}

module.exports = { openBrowser, extractAll, screenshot, chromiumFlags };
