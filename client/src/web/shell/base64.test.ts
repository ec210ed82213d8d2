import { afterEach, describe, expect, test } from 'vitest';
import { base64ToBytes, bytesToBase64 } from './base64.ts';

// The engine's own base64, where the webview has it; a stand-in here that
// counts its calls and answers as the real one does.
const calls = { toBase64: 0, fromBase64: 0 };
function installEngineBase64() {
  Object.defineProperty(Uint8Array.prototype, 'toBase64', {
    configurable: true,
    value(this: Uint8Array) {
      calls.toBase64++;
      return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString('base64');
    },
  });
  Object.defineProperty(Uint8Array, 'fromBase64', {
    configurable: true,
    value(text: string) {
      calls.fromBase64++;
      return new Uint8Array(Buffer.from(text, 'base64'));
    },
  });
}

afterEach(() => {
  delete (Uint8Array.prototype as { toBase64?: unknown }).toBase64;
  delete (Uint8Array as { fromBase64?: unknown }).fromBase64;
  calls.toBase64 = 0;
  calls.fromBase64 = 0;
});

describe('base64 with and without the engine’s own', () => {
  const bytes = new Uint8Array(70_001).map((_, i) => (i * 131 + 17) & 0xff);
  const view = bytes.subarray(3, 60_000);

  test('the engine’s functions do the work where they exist, with the same results', () => {
    const fallback = [bytesToBase64(bytes), bytesToBase64(view)];
    installEngineBase64();
    expect([bytesToBase64(bytes), bytesToBase64(view)]).toEqual(fallback);
    expect([...base64ToBytes(fallback[1])]).toEqual([...view]);
    expect(calls).toEqual({ toBase64: 2, fromBase64: 1 });
  });

  test('without them the string-based code answers alike', () => {
    expect(typeof (Uint8Array.prototype as { toBase64?: unknown }).toBase64).toBe('undefined');
    const text = bytesToBase64(view);
    expect(text).toBe(Buffer.from(view).toString('base64'));
    expect([...base64ToBytes(text)]).toEqual([...view]);
    expect(calls).toEqual({ toBase64: 0, fromBase64: 0 });
  });
});
