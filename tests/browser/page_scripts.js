'use strict';
// The scripts of the /listen page that hold no page of their own (the delay rule, the player),
// loaded into Node for their unit tests: the very code the page runs, taken from the page.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const PAGE = path.join(__dirname, '..', '..', 'assets', 'web', 'listen.html');

// The text of the page's <script id="ID">.
function pageScript(id) {
  const html = fs.readFileSync(PAGE, 'utf8');
  const match = new RegExp(`<script id="${id}">([\\s\\S]*?)</script>`).exec(html);
  if (!match) throw new Error(`${PAGE} has no script "${id}"`);
  return match[1];
}

// The values `names` that the scripts `ids` define, evaluated together as the page does.
function loadPageScripts(ids, names) {
  const code = ids.map(pageScript).join('\n') + `\n;({ ${names.join(', ')} })`;
  return vm.runInNewContext(code, { Math, Float32Array, Number, Array, Object, Error }, { filename: PAGE });
}

module.exports = { loadPageScripts };
