'use strict';
// Checks the syntax of every script inside a page, with node --check, so a broken script is
// caught by the build's tests and not first by a browser.
// Usage: node check_page_scripts.js PAGE.html...

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-page-scripts-'));
let failed = false;
try {
  for (const page of process.argv.slice(2)) {
    const html = fs.readFileSync(page, 'utf8');
    const scripts = [...html.matchAll(/<script\b[^>]*>([\s\S]*?)<\/script>/g)].map((match) => match[1]);
    if (scripts.length === 0) {
      console.error(`${page}: no script found`);
      failed = true;
    }
    scripts.forEach((code, index) => {
      const file = path.join(dir, `${path.basename(page)}.${index}.js`);
      fs.writeFileSync(file, code);
      try {
        execFileSync(process.execPath, ['--check', file], { stdio: 'pipe' });
        console.log(`${page}: script ${index + 1} of ${scripts.length}: syntax ok`);
      } catch (error) {
        console.error(`${page}: script ${index + 1} of ${scripts.length}:\n${error.stderr}`);
        failed = true;
      }
    });
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
