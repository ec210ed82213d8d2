// The self-test's first layer: the primitives and the key hierarchy, with no
// service involved.
import { encryptBlob, decryptBlob, randomKey, randomSalt, sealKey, openSealedKey, signDetached, verifyDetached, toBase64, fromBase64 } from '../../shared/crypto/primitives.ts';
import { generateIdentity, identityCode, kdfSaltText, passphraseKey, publicIdentity, unwrapIdentity, wrapIdentity, serializeIdentity } from '../../shared/crypto/identity.ts';
import { legacyWorkspaceKeyContext, openLegacyWrappedKey, openOrgGrant, openWorkspaceKeyGrant, orgGrant, workspaceGrant } from '../../shared/crypto/grants.ts';
import { workspaceKeyPin } from '../../shared/crypto/workspace-keys.ts';
import { assert, bytesEqual, expectThrow, pass, utf8, type Check } from './checkTools.ts';

const SAMPLE = 'The quick brown fox — end-to-end.';
const SAMPLE_PASSPHRASE = 'amber harbor violet thunder';

function flipLastBit(bytes: Uint8Array): Uint8Array {
  const copy = new Uint8Array(bytes);
  copy[copy.length - 1] ^= 1;
  return copy;
}

const crypto = (check: Omit<Check, 'layer'>): Check => ({ ...check, layer: 'crypto' });

export const cryptoChecks: Check[] = [
  crypto({
    id: 'aead-roundtrip', audit: ['#7'], title: 'AEAD encrypt/decrypt round-trip',
    async run() {
      const key = randomKey();
      const box = encryptBlob(key, utf8(SAMPLE), utf8('file-1'));
      const back = new TextDecoder().decode(decryptBlob(key, box, utf8('file-1')));
      assert(back === SAMPLE, 'decrypted text differs from the original');
      return pass(`${box.length} bytes sealed and opened`);
    },
  }),
  crypto({
    id: 'aead-tamper', audit: ['#7'], title: 'Tampered ciphertext is rejected',
    async run() {
      const key = randomKey();
      const box = encryptBlob(key, utf8(SAMPLE), utf8('file-1'));
      expectThrow(() => decryptBlob(key, flipLastBit(box), utf8('file-1')), 'a tampered box decrypted');
      return pass('one flipped bit makes decryption fail');
    },
  }),
  crypto({
    id: 'aead-nonce-unique', audit: ['#7'], title: 'Fresh nonce per encryption (no reuse)',
    async run() {
      const key = randomKey();
      const a = encryptBlob(key, utf8(SAMPLE));
      const b = encryptBlob(key, utf8(SAMPLE));
      assert(!bytesEqual(a, b), 'two encryptions of one plaintext are identical');
      assert(!bytesEqual(a.subarray(0, 24), b.subarray(0, 24)), 'two encryptions share a nonce');
      return pass('two encryptions differ, nonces included');
    },
  }),
  crypto({
    id: 'aead-aad-bind', audit: ['#7'], title: 'AAD binds ciphertext to its fileId',
    async run() {
      const key = randomKey();
      const box = encryptBlob(key, utf8(SAMPLE), utf8('fileId-A'));
      decryptBlob(key, box, utf8('fileId-A'));
      expectThrow(() => decryptBlob(key, box, utf8('fileId-B')), 'a box opened under another file id');
      return pass('opens for fileId-A only');
    },
  }),
  crypto({
    id: 'sealbox-roundtrip', audit: ['#1'], title: 'Sealed-box key wrap → only recipient unwraps',
    async run() {
      const a = generateIdentity();
      const b = generateIdentity();
      const key = randomKey();
      const sealed = sealKey(a.box.publicKey, key);
      assert(bytesEqual(openSealedKey(a.box, sealed), key), 'the recipient opened another key');
      expectThrow(() => openSealedKey(b.box, sealed), 'a non-recipient opened the sealed key');
      return pass('only the recipient opens the sealed key');
    },
  }),
  crypto({
    id: 'sign-verify', audit: ['#1'], title: 'Ed25519 sign/verify (authorship)',
    async run() {
      const a = generateIdentity();
      const b = generateIdentity();
      const message = utf8(SAMPLE);
      const signature = signDetached(a.sign.privateKey, message);
      assert(verifyDetached(a.sign.publicKey, signature, message), 'a valid signature did not verify');
      assert(!verifyDetached(a.sign.publicKey, signature, utf8(`${SAMPLE}!`)), 'a changed message verified');
      assert(!verifyDetached(b.sign.publicKey, signature, message), 'a wrong key verified');
      return pass('valid verifies; changed message and wrong key do not');
    },
  }),
  crypto({
    id: 'grant-roundtrip', audit: ['#1'], title: 'Org-key grant is signed + round-trips',
    async run() {
      const granter = generateIdentity();
      const recipient = generateIdentity();
      const orgKey = randomKey();
      const opened = openOrgGrant(recipient, orgGrant(orgKey, publicIdentity(recipient), 'org-verify-test', granter), 'org-verify-test');
      assert(bytesEqual(opened.orgKey, orgKey), 'the grant opened to another key');
      assert(!opened.legacy, 'a signed grant read as legacy');
      const granterPub = toBase64(granter.sign.publicKey);
      assert(opened.granterSignPub === granterPub, 'the grant names the wrong granter');
      return pass('grant opens, is signed and names its granter', [`granter sign key: ${granterPub.slice(0, 16)}…`]);
    },
  }),
  crypto({
    id: 'grant-forgery', audit: ['#1'], title: 'Grant substitution is detectable/rejected',
    async run() {
      const granter = generateIdentity();
      const recipient = generateIdentity();
      const forger = generateIdentity();
      const orgKey = randomKey();
      const grant = JSON.parse(orgGrant(orgKey, publicIdentity(recipient), 'org-verify-test', granter));
      const badSignature = { ...grant, k: toBase64(flipLastBit(fromBase64(grant.k))) };
      expectThrow(() => openOrgGrant(recipient, JSON.stringify(badSignature), 'org-verify-test'), 'a grant with a broken signature opened');
      const swapped = { ...grant, s: toBase64(sealKey(recipient.box.publicKey, randomKey())) };
      expectThrow(() => openOrgGrant(recipient, JSON.stringify(swapped), 'org-verify-test'), 'a grant with a swapped sealed box opened');
      const minted = openOrgGrant(recipient, orgGrant(orgKey, publicIdentity(recipient), 'org-verify-test', forger), 'org-verify-test');
      assert(minted.granterSignPub === toBase64(forger.sign.publicKey), 'a third party’s grant names the wrong granter');
      return pass('altered grants throw; a third party’s grant names that party');
    },
  }),
  crypto({
    id: 'workspace-key-hierarchy', audit: ['#1', 'keys'], title: 'Workspace key: org-wrap + guest grant are bound + signed',
    async run() {
      const orgKey = randomKey();
      const wsKey = randomKey();
      const wrapped = toBase64(encryptBlob(orgKey, wsKey, utf8(legacyWorkspaceKeyContext('ws-verify-test'))));
      assert(bytesEqual(openLegacyWrappedKey(orgKey, wrapped, 'ws-verify-test'), wsKey), 'the org-wrapped key did not round-trip');
      expectThrow(() => openLegacyWrappedKey(orgKey, wrapped, 'ws-other'), 'the org-wrapped key opened for another workspace');
      expectThrow(() => openLegacyWrappedKey(randomKey(), wrapped, 'ws-verify-test'), 'the org-wrapped key opened under another org key');
      const granter = generateIdentity();
      const guest = generateIdentity();
      const grant = workspaceGrant(wsKey, publicIdentity(guest), 'ws-verify-test', granter);
      const opened = openWorkspaceKeyGrant(guest, grant, 'ws-verify-test');
      assert(bytesEqual(opened.wsKey, wsKey), 'the workspace grant opened to another key');
      assert(opened.granterSignPub === toBase64(granter.sign.publicKey), 'the workspace grant names the wrong granter');
      expectThrow(() => openWorkspaceKeyGrant(guest, grant, 'ws-other'), 'the workspace grant opened for another workspace');
      expectThrow(() => openWorkspaceKeyGrant(generateIdentity(), grant, 'ws-verify-test'), 'the workspace grant opened for someone else');
      const asOrg = orgGrant(wsKey, publicIdentity(guest), 'ws-verify-test', granter);
      expectThrow(() => openWorkspaceKeyGrant(guest, asOrg, 'ws-verify-test'), 'an org grant opened as a workspace grant');
      return pass('wrap and grant are bound to their workspace, recipient and kind');
    },
  }),
  crypto({
    id: 'recovery-roundtrip', audit: ['#1'], title: 'Identity wrap: passphrase + recovery key',
    async run() {
      const identity = generateIdentity();
      const salt = kdfSaltText(randomSalt());
      const wrapped = wrapIdentity(identity, passphraseKey(SAMPLE_PASSPHRASE, salt));
      const back = unwrapIdentity(wrapped, passphraseKey(SAMPLE_PASSPHRASE, salt));
      assert(serializeIdentity(back) === serializeIdentity(identity), 'the passphrase unwrap gave another identity');
      expectThrow(() => unwrapIdentity(wrapped, passphraseKey('wrong passphrase entirely', salt)), 'a wrong passphrase unwrapped the identity');
      const recoveryKey = randomKey();
      const recovered = unwrapIdentity(wrapIdentity(identity, recoveryKey), recoveryKey);
      assert(serializeIdentity(recovered) === serializeIdentity(identity), 'the recovery unwrap gave another identity');
      return pass('passphrase and recovery key both unwrap; a wrong passphrase fails');
    },
  }),
  crypto({
    id: 'fingerprints', audit: ['#1'], title: 'Fingerprints stable + distinguishing',
    async run() {
      const a = publicIdentity(generateIdentity());
      const b = publicIdentity(generateIdentity());
      const code = await identityCode(a);
      assert(code === (await identityCode(a)), 'an identity’s code changed');
      assert(code !== (await identityCode(b)), 'two identities share a code');
      const key = randomKey();
      assert((await workspaceKeyPin(key)) === (await workspaceKeyPin(key)), 'a key’s pin changed');
      return pass('codes and pins are stable and distinct', [`sample fingerprint: ${code}`]);
    },
  }),
];
