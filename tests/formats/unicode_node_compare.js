// Compares our Unicode lower-casing with JavaScript's String.prototype.toLowerCase, which applies the
// same full mappings: every assigned code point on its own, then words where the final-sigma rule and
// multi-code-point mappings matter. Code points that our Unicode tables do not assign yet are skipped
// (Node's tables may be a version ahead).
'use strict';
const { spawnSync } = require('node:child_process');

const helper = process.argv[2];
const table = spawnSync(helper, ['--table'], { encoding: 'utf8', maxBuffer: 64 * 1024 * 1024 });
if (table.status !== 0) {
  console.error(`unicode_lower_table --table failed: ${table.stderr}`);
  process.exit(1);
}
const ours = new Map();
const unassigned = new Set();
for (const line of table.stdout.trimEnd().split('\n')) {
  const [point, lowered] = line.split(' ');
  const code = parseInt(point, 16);
  if (lowered === '-') unassigned.add(code);
  else ours.set(code, Buffer.from(lowered, 'hex').toString('utf8'));
}

let compared = 0;
let differences = 0;
for (let code = 0; code <= 0x10ffff; code += 1) {
  if ((code >= 0xd800 && code <= 0xdfff) || unassigned.has(code)) continue;
  compared += 1;
  const text = String.fromCodePoint(code);
  const expected = text.toLowerCase();
  const actual = ours.get(code) ?? text;
  if (actual !== expected) {
    differences += 1;
    if (differences <= 20) console.error(`U+${code.toString(16).toUpperCase()}: ours ${JSON.stringify(actual)}, JavaScript ${JSON.stringify(expected)}`);
  }
}

const words = ['ΟΔΟΣ', 'ΟΔΟΣ ΚΑΙ', 'ΑΣ.', 'Σ', 'ΑΣΑ', 'ΑΣ\u0301', 'Α\u0301Σ', 'ΑΣ\'Α', 'İSTANBUL', 'ÇAĞRI', 'ΣΑΣ ΣΑΣ', '1Σ', 'Connection Refused', 'C:\\Program Files\\NODE.EXE'];
const run = spawnSync(helper, [], { input: words.map((w) => JSON.stringify(w)).join('\n') + '\n', encoding: 'utf8' });
const answers = run.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
words.forEach((word, i) => {
  compared += 1;
  if (answers[i] !== word.toLowerCase()) {
    differences += 1;
    console.error(`${JSON.stringify(word)}: ours ${JSON.stringify(answers[i])}, JavaScript ${JSON.stringify(word.toLowerCase())}`);
  }
});

console.log(`unicode: ${compared - differences} of ${compared} lower-case forms agree with Node ${process.version} (${unassigned.size} code points unassigned here skipped)`);
process.exit(differences === 0 ? 0 : 1);
