#!/usr/bin/env node
// Makes and signs a TUF repository for a folder served as it is (the catalogue firmwareinfo.txt and
// the packages below it) with @tufjs/models, an implementation independent of tessaro-pack, so that
// the end-to-end tests can check that Tessaro verifies what another implementation signs.
//
//   node make-repo.mjs --keys KEYDIR --www WWW [options]
//
// Every file below WWW except metadata/ is a target, its path relative to WWW. The first run makes
// ed25519 keys (KEYDIR/<role>-<n>.json) and KEYDIR/root.json, version 1 (the file a program is
// configured with); each run signs new targets, snapshot and timestamp versions into WWW/metadata/.
//
// Options:
//   --consistent            the root sets consistent_snapshot (first run only): N.snapshot.json,
//                           N.targets.json and hash-prefixed copies of the targets are written too
//   --threshold ROLE=N      N keys for ROLE and a threshold of N (first run only)
//   --signers ROLE=K        sign ROLE with its first K keys only (a signature short of the threshold)
//   --expires ROLE=SECONDS  ROLE expires this many seconds from now (negative: already expired)
//   --rotate-root           a new root key and root version, signed by the old and the new keys
//   --new-key-only          with --rotate-root: the new root is signed by the new key alone
//   --root-version-only     with --rotate-root: write the new root and nothing else
//   --root-keys N           with --rotate-root: the new root has N new keys (as many as before by default)
//   --root-threshold N      with --rotate-root: the new root's threshold (kept for later roots)
//   --old-signers K         with --rotate-root: only the first K old root keys sign it
//                           (--signers root=K likewise limits the new keys that sign it)
//   --rotate-key ROLE       new keys for ROLE (timestamp, snapshot or targets) in a new root version
//                           signed by the root keys (repeatable)
//   --next-version ROLE=N   the next timestamp or snapshot has version N in place of one more
//   --layout FILE           delegated targets roles, from a JSON file:
//                             {"roles": [{"name", "delegator", "paths" | "pathHashPrefixes",
//                                         "terminating", "key"}...],
//                              "bins": {"delegator", "bitLength", "prefix"},
//                              "owners": {"TARGET PATH": "ROLE" or "bins"},
//                              "signedBy": {"ROLE": "OTHER ROLE"}}
//                           each delegated role has a key of its own (the bins share one), which
//                           its delegation lists unless "key" names another role's; a role named
//                           twice is delegated by both delegators; a target
//                           is listed by its owner, by targets when it has none; signedBy signs a
//                           role with another role's key (a forgery the client must refuse), or
//                           with several ("signedBy": {"ROLE": ["ROLE", "OTHER"]}).
//                           Every role is listed in the snapshot; with --consistent its files are
//                           N.NAME.json too (NAME quoted as a URL component)
import { Metadata, Targets, Snapshot, Timestamp, Key, MetaFile, TargetFile, Signature } from '@tufjs/models';
import canonicalJson from '@tufjs/canonical-json';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

const ROLES = ['root', 'targets', 'snapshot', 'timestamp'];
const DEFAULT_EXPIRY = { root: 365 * 86400, targets: 90 * 86400, snapshot: 7 * 86400, timestamp: 86400 };

function fail(message) {
  process.stderr.write(`make-repo: ${message}\n`);
  process.exit(2);
}

function parseArguments(argv) {
  const options = { threshold: {}, signers: {}, expires: {}, nextVersion: {}, rotateKey: [], consistent: false, rotateRoot: false, newKeyOnly: false, rootOnly: false, layout: null };
  const count = (text, name) => {
    if (!/^\d+$/.test(text)) fail(`--${name} needs a number, got "${text}"`);
    return Number(text);
  };
  const roleValue = (text, name) => {
    const [role, value] = text.split('=');
    if (!ROLES.includes(role) || value === undefined || !/^-?\d+$/.test(value))
      fail(`--${name} needs ROLE=NUMBER with ROLE one of ${ROLES.join(', ')}, got "${text}"`);
    return [role, Number(value)];
  };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    const next = () => {
      if (i + 1 >= argv.length) fail(`${arg} needs a value`);
      return argv[++i];
    };
    switch (arg) {
      case '--keys': options.keys = next(); break;
      case '--www': options.www = next(); break;
      case '--consistent': options.consistent = true; break;
      case '--rotate-root': options.rotateRoot = true; break;
      case '--new-key-only': options.newKeyOnly = true; break;
      case '--root-version-only': options.rootOnly = true; break;
      case '--root-keys': options.rootKeys = count(next(), 'root-keys'); break;
      case '--root-threshold': options.rootThreshold = count(next(), 'root-threshold'); break;
      case '--old-signers': options.oldSigners = count(next(), 'old-signers'); break;
      case '--rotate-key': {
        const role = next();
        if (!['timestamp', 'snapshot', 'targets'].includes(role)) fail(`--rotate-key needs timestamp, snapshot or targets, got "${role}"`);
        options.rotateKey.push(role);
        break;
      }
      case '--next-version': { const [r, v] = roleValue(next(), 'next-version'); options.nextVersion[r] = v; break; }
      case '--layout': options.layout = JSON.parse(fs.readFileSync(next(), 'utf8')); break;
      case '--threshold': { const [r, v] = roleValue(next(), 'threshold'); options.threshold[r] = v; break; }
      case '--signers': { const [r, v] = roleValue(next(), 'signers'); options.signers[r] = v; break; }
      case '--expires': { const [r, v] = roleValue(next(), 'expires'); options.expires[r] = v; break; }
      default: fail(`unknown argument "${arg}"`);
    }
  }
  if (!options.keys || !options.www) fail('--keys KEYDIR and --www WWW are required');
  return options;
}

function sha256Hex(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// An ed25519 key pair in the key file form TUF tools share: {"keytype", "scheme", "keyval":
// {"public", "private"}}, both halves in hex (the private one is the 32-byte seed). Its key id is the
// SHA-256 of the canonical JSON of the public key object.
const PKCS8_ED25519_PREFIX = Buffer.from('302e020100300506032b657004220420', 'hex');

function newKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = publicKey.export({ format: 'der', type: 'spki' }).subarray(-32);
  const seed = privateKey.export({ format: 'der', type: 'pkcs8' }).subarray(-32);
  return { keytype: 'ed25519', scheme: 'ed25519', keyval: { public: raw.toString('hex'), private: seed.toString('hex') } };
}

function publicPart(stored) {
  const json = { keytype: stored.keytype, scheme: stored.scheme, keyval: { public: stored.keyval.public } };
  const keyID = sha256Hex(Buffer.from(canonicalJson.canonicalize(json)));
  return new Key({ keyID, keyType: stored.keytype, scheme: stored.scheme, keyVal: { public: stored.keyval.public } });
}

function signer(stored) {
  const key = publicPart(stored);
  const der = Buffer.concat([PKCS8_ED25519_PREFIX, Buffer.from(stored.keyval.private, 'hex')]);
  const privateKey = crypto.createPrivateKey({ key: der, format: 'der', type: 'pkcs8' });
  return (bytes) => new Signature({ keyID: key.keyID, sig: crypto.sign(null, bytes, privateKey).toString('hex') });
}

function writeFile(file, bytes, mode) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, bytes, mode === undefined ? undefined : { mode });
}

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

function keyFile(keys, role, n) {
  return path.join(keys, `${role}-${n}.json`);
}

function loadKeys(keys, role) {
  const found = [];
  for (let n = 1; fs.existsSync(keyFile(keys, role, n)); ++n) found.push(readJson(keyFile(keys, role, n)));
  return found;
}

function expiry(options, role) {
  const seconds = options.expires[role] ?? DEFAULT_EXPIRY[role];
  return new Date(Math.floor(Date.now() / 1000) * 1000 + seconds * 1000).toISOString().replace('.000Z', 'Z');
}

function sign(metadata, keys, count) {
  for (const stored of keys.slice(0, count ?? keys.length)) metadata.sign(signer(stored));
  return metadata;
}

function serialise(metadata) {
  return Buffer.from(JSON.stringify(metadata.toJSON(), null, 1));
}

function listTargets(www) {
  const found = [];
  const walk = (folder) => {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      const relative = path.relative(www, full).split(path.sep).join('/');
      if (entry.isDirectory()) {
        if (relative !== 'metadata') walk(full);
      } else if (entry.isFile() && !/^[0-9a-f]{64}\./.test(entry.name)) {
        found.push(relative);
      }
    }
  };
  walk(www);
  return found.sort();
}

function makeRoot(options, version, rootKeys) {
  const keys = {};
  const roles = {};
  for (const role of ROLES) {
    const roleKeys = role === 'root' ? rootKeys : loadKeys(options.keys, role);
    const ids = [];
    for (const stored of roleKeys) {
      const key = publicPart(stored);
      keys[key.keyID] = key.toJSON();
      ids.push(key.keyID);
    }
    roles[role] = { keyids: ids, threshold: options.config.threshold[role] ?? 1 };
  }
  const signed = {
    _type: 'root', spec_version: '1.0.31', version, expires: expiry(options, 'root'),
    consistent_snapshot: options.config.consistent, keys, roles,
  };
  return Metadata.fromJSON('root', { signed, signatures: [] });
}

function main() {
  const options = parseArguments(process.argv.slice(2));
  const metadataDir = path.join(options.www, 'metadata');
  const configFile = path.join(options.keys, 'config.json');
  fs.mkdirSync(options.keys, { recursive: true });

  // The first run: keys for every role and root version 1.
  if (!fs.existsSync(configFile)) {
    options.config = { consistent: options.consistent, threshold: options.threshold };
    for (const role of ROLES) {
      for (let n = 1; n <= (options.threshold[role] ?? 1); ++n) writeFile(keyFile(options.keys, role, n), JSON.stringify(newKey()), 0o600);
    }
    writeFile(configFile, JSON.stringify(options.config));
  } else {
    options.config = readJson(configFile);
  }
  const currentRootFile = path.join(metadataDir, 'root.json');
  let rootBytes;
  let root;
  if (!fs.existsSync(currentRootFile)) {
    root = sign(makeRoot(options, 1, loadKeys(options.keys, 'root')), loadKeys(options.keys, 'root'));
    rootBytes = serialise(root);
    writeFile(path.join(options.keys, 'root.json'), rootBytes);
    writeFile(path.join(metadataDir, '1.root.json'), rootBytes);
    writeFile(currentRootFile, rootBytes);
  } else {
    root = Metadata.fromJSON('root', readJson(currentRootFile));
  }

  // A role's keys replaced by count new ones.
  const replaceKeys = (role, count) => {
    const oldKeys = loadKeys(options.keys, role);
    const newKeys = Array.from({ length: count ?? oldKeys.length }, () => newKey());
    for (let n = newKeys.length + 1; n <= oldKeys.length; ++n) fs.rmSync(keyFile(options.keys, role, n));
    newKeys.forEach((stored, i) => writeFile(keyFile(options.keys, role, i + 1), JSON.stringify(stored), 0o600));
    return [oldKeys, newKeys];
  };
  const publishRoot = () => {
    rootBytes = serialise(root);
    writeFile(path.join(metadataDir, `${root.signed.version}.root.json`), rootBytes);
    writeFile(currentRootFile, rootBytes);
  };
  if (options.rotateRoot) {
    const [oldKeys, newKeys] = replaceKeys('root', options.rootKeys);
    if (options.rootThreshold !== undefined) {
      options.config.threshold.root = options.rootThreshold;
      writeFile(configFile, JSON.stringify(options.config));
    }
    root = makeRoot(options, root.signed.version + 1, newKeys);
    if (!options.newKeyOnly) sign(root, oldKeys, options.oldSigners);
    sign(root, newKeys, options.signers.root);
    publishRoot();
    if (options.rootOnly) return;
  }
  if (options.rotateKey.length > 0) {
    for (const role of options.rotateKey) replaceKeys(role);
    const rootKeys = loadKeys(options.keys, 'root');
    root = sign(makeRoot(options, root.signed.version + 1, rootKeys), rootKeys);
    publishRoot();
  }

  const previous = (role) => {
    const file = path.join(metadataDir, `${role}.json`);
    return fs.existsSync(file) ? readJson(file).signed.version : 0;
  };

  const layout = options.layout ?? { roles: [], owners: {} };
  const delegatedKey = (name) => {
    const file = path.join(options.keys, `delegated-${encodeURIComponent(name)}.json`);
    if (!fs.existsSync(file)) writeFile(file, JSON.stringify(newKey()), 0o600);
    return readJson(file);
  };
  // Every targets role's "signed" object: the top-level one and each delegated one.
  const signedOf = {};
  const roleSigned = (name) => {
    if (!signedOf[name]) {
      const file = path.join(metadataDir, `${encodeURIComponent(name)}.json`);
      const version = fs.existsSync(file) ? readJson(file).signed.version + 1 : 1;
      signedOf[name] = { _type: 'targets', spec_version: '1.0.31', version, expires: expiry(options, 'targets'), targets: {} };
    }
    return signedOf[name];
  };
  roleSigned('targets');
  const keyOf = {};
  const delegate = (delegator, entry, key) => {
    const signed = roleSigned(delegator);
    signed.delegations ??= { keys: {}, roles: [] };
    const pub = publicPart(key);
    signed.delegations.keys[pub.keyID] = pub.toJSON();
    return pub.keyID;
  };
  for (const role of layout.roles ?? []) {
    // A role may be delegated by several roles; "key" makes one delegation name another role's key.
    const key = delegatedKey(role.name);
    keyOf[role.name] = key;
    const keyid = delegate(role.delegator, role, role.key ? delegatedKey(role.key) : key);
    const entry = { name: role.name, keyids: [keyid], threshold: 1, terminating: role.terminating ?? false };
    if (role.pathHashPrefixes) entry.path_hash_prefixes = role.pathHashPrefixes;
    else entry.paths = role.paths ?? ['*'];
    roleSigned(role.delegator).delegations.roles.push(entry);
    roleSigned(role.name);
  }
  let bins = null;
  if (layout.bins) {
    const key = delegatedKey('bins');
    const keyid = delegate(layout.bins.delegator, layout.bins, key);
    const signed = roleSigned(layout.bins.delegator);
    delete signed.delegations.roles;
    signed.delegations.succinct_roles = { keyids: [keyid], threshold: 1, bit_length: layout.bins.bitLength, name_prefix: layout.bins.prefix };
    bins = Metadata.fromJSON('targets', { signed, signatures: [] }).signed.delegations.succinctRoles;
    for (const name of bins.getRoles()) {
      keyOf[name] = key;
      roleSigned(name);
    }
  }

  for (const target of listTargets(options.www)) {
    const bytes = fs.readFileSync(path.join(options.www, target));
    const digest = sha256Hex(bytes);
    let owner = layout.owners?.[target] ?? 'targets';
    if (owner === 'bins') owner = bins.getRoleForTarget(target);
    roleSigned(owner).targets[target] = { length: bytes.length, hashes: { sha256: digest } };
    if (options.config.consistent) {
      const dir = path.posix.dirname(target);
      const prefixed = `${digest}.${path.posix.basename(target)}`;
      writeFile(path.join(options.www, dir === '.' ? prefixed : path.posix.join(dir, prefixed)), bytes);
    }
  }
  const targets = Metadata.fromJSON('targets', { signed: roleSigned('targets'), signatures: [] });
  sign(targets, loadKeys(options.keys, 'targets'), options.signers.targets);
  const targetsBytes = serialise(targets);
  const delegatedBytes = {};
  for (const name of Object.keys(signedOf)) {
    if (name === 'targets') continue;
    const md = Metadata.fromJSON('targets', { signed: signedOf[name], signatures: [] });
    const signers = [].concat(layout.signedBy?.[name] ?? name).map((other) => keyOf[other] ?? delegatedKey(other));
    sign(md, signers);
    delegatedBytes[name] = serialise(md);
  }

  const snapshot = new Metadata(new Snapshot({
    version: options.nextVersion.snapshot ?? previous('snapshot') + 1, specVersion: '1.0.31', expires: expiry(options, 'snapshot'),
    meta: Object.fromEntries([['targets', targetsBytes], ...Object.entries(delegatedBytes)].map(([name, bytes]) => [
      `${name}.json`, new MetaFile({ version: signedOf[name].version, length: bytes.length, hashes: { sha256: sha256Hex(bytes) } })])),
  }));
  sign(snapshot, loadKeys(options.keys, 'snapshot'), options.signers.snapshot);
  const snapshotBytes = serialise(snapshot);

  const timestamp = new Metadata(new Timestamp({
    version: options.nextVersion.timestamp ?? previous('timestamp') + 1, specVersion: '1.0.31', expires: expiry(options, 'timestamp'),
    snapshotMeta: new MetaFile({ version: snapshot.signed.version, length: snapshotBytes.length, hashes: { sha256: sha256Hex(snapshotBytes) } }),
  }));
  sign(timestamp, loadKeys(options.keys, 'timestamp'), options.signers.timestamp);

  for (const [name, bytes] of Object.entries(delegatedBytes)) {
    const quoted = encodeURIComponent(name);
    writeFile(path.join(metadataDir, `${quoted}.json`), bytes);
    if (options.config.consistent) writeFile(path.join(metadataDir, `${signedOf[name].version}.${quoted}.json`), bytes);
  }
  writeFile(path.join(metadataDir, 'targets.json'), targetsBytes);
  writeFile(path.join(metadataDir, 'snapshot.json'), snapshotBytes);
  if (options.config.consistent) {
    writeFile(path.join(metadataDir, `${targets.signed.version}.targets.json`), targetsBytes);
    writeFile(path.join(metadataDir, `${snapshot.signed.version}.snapshot.json`), snapshotBytes);
  }
  writeFile(path.join(metadataDir, 'timestamp.json'), serialise(timestamp));
  process.stdout.write(`signed targets ${targets.signed.version}, snapshot ${snapshot.signed.version}, timestamp ${timestamp.signed.version}, root ${root.signed.version}\n`);
}

main();
