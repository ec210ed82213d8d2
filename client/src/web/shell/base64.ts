// Standard base64 with padding, the form in which bytes cross the command bridge.
// The engine's own Uint8Array.prototype.toBase64 and Uint8Array.fromBase64
// do it an order of magnitude faster where they exist; elsewhere the
// string-based code below does the same work.

interface NativeBase64 {
  toBase64?: (this: Uint8Array) => string;
}
interface NativeFromBase64 {
  fromBase64?: (text: string) => Uint8Array;
}

// String.fromCharCode takes its bytes as arguments; engines cap the argument count.
const SLICE = 32768;

export function bytesToBase64(bytes: Uint8Array): string {
  const toBase64 = (Uint8Array.prototype as NativeBase64).toBase64;
  if (typeof toBase64 === 'function') return toBase64.call(bytes);
  let binary = '';
  for (let i = 0; i < bytes.length; i += SLICE) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + SLICE) as unknown as number[]);
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const fromBase64 = (Uint8Array as NativeFromBase64).fromBase64;
  if (typeof fromBase64 === 'function') return fromBase64.call(Uint8Array, text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
