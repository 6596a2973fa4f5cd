// Parses every case with our URL parser (through the url_href helper) and with Node's built-in URL,
// which follows the same standard, and fails on any difference.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');

const [helper, casesFile] = process.argv.slice(2);
const { cases } = JSON.parse(fs.readFileSync(casesFile, 'utf8'));

const run = spawnSync(helper, [], { input: cases.map((c) => JSON.stringify(c)).join('\n') + '\n', encoding: 'utf8' });
if (run.status !== 0) {
  console.error(`url_href failed (${run.status}): ${run.stderr}`);
  process.exit(1);
}
const answers = run.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
if (answers.length !== cases.length) {
  console.error(`expected ${cases.length} answers, got ${answers.length}`);
  process.exit(1);
}

let differences = 0;
cases.forEach((input, i) => {
  let expected = null;
  try {
    expected = new URL(input).href;
  } catch {
    expected = null;
  }
  const ours = answers[i].href ?? null;
  if (ours !== expected) {
    differences += 1;
    console.error(`${JSON.stringify(input)}: ours ${JSON.stringify(ours ?? answers[i].error)}, Node ${JSON.stringify(expected)}`);
  }
});
console.log(`url: ${cases.length - differences} of ${cases.length} inputs serialize as Node ${process.version} does`);
process.exit(differences === 0 ? 0 : 1);
