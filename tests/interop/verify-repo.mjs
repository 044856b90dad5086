#!/usr/bin/env node
// Verifies a repository served over HTTP with tuf-js's client, an implementation independent of
// Tessaro's, so that the end-to-end tests can check that what tessaro-pack signs verifies elsewhere.
//
//   node verify-repo.mjs --root ROOT.json --url BASE --dir WORKDIR TARGET...
//
// BASE is the folder the catalogue is in (its metadata under BASE/metadata/); WORKDIR is made and
// holds the client's trusted metadata and the downloaded targets. Exit 0 when every target was
// downloaded and verified; otherwise the client's error is printed and the exit status is 1
// (2 for a usage error).
import { Updater } from 'tuf-js';
import fs from 'node:fs';
import path from 'node:path';

function usage(message) {
  process.stderr.write(`verify-repo: ${message}\n`);
  process.exit(2);
}

const options = { targets: [] };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
  const arg = argv[i];
  if (arg === '--root' || arg === '--url' || arg === '--dir') {
    if (i + 1 >= argv.length) usage(`${arg} needs a value`);
    options[arg.slice(2)] = argv[++i];
  } else if (arg.startsWith('--')) {
    usage(`unknown option "${arg}"`);
  } else {
    options.targets.push(arg);
  }
}
if (!options.root || !options.url || !options.dir || options.targets.length === 0)
  usage('--root ROOT.json --url BASE --dir WORKDIR and at least one TARGET are required');

const base = options.url.replace(/\/+$/, '');
const metadataDir = path.join(options.dir, 'metadata');
const targetDir = path.join(options.dir, 'targets');
fs.mkdirSync(metadataDir, { recursive: true });
fs.mkdirSync(targetDir, { recursive: true });
fs.copyFileSync(options.root, path.join(metadataDir, 'root.json'));

const updater = new Updater({
  metadataBaseUrl: `${base}/metadata`,
  targetBaseUrl: base,
  metadataDir,
  targetDir,
  config: { fetchRetries: 0, fetchTimeout: 10000 },
});

try {
  await updater.refresh();
  for (const target of options.targets) {
    const info = await updater.getTargetInfo(target);
    if (!info) throw new Error(`target ${target} is not listed in the repository's targets metadata`);
    const file = path.join(targetDir, target.replaceAll('/', '_'));
    await updater.downloadTarget(info, file);
    process.stdout.write(`verified ${target} ${info.length} sha256=${info.hashes.sha256}\n`);
  }
} catch (error) {
  process.stderr.write(`verify-repo: ${error?.constructor?.name ?? 'Error'}: ${error?.message ?? error}\n`);
  process.exit(1);
}
