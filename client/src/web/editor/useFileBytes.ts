// Loading a blob file for the viewers: its decrypted bytes as an object URL
// with the right media type, or as UTF-8 text. A result that arrives after
// the path changed or the view went away is dropped, and its URL released.
import { useEffect, useState } from 'react';
import { mediaTypeOf } from './viewChoice.ts';

/** Reads a blob file's plaintext; null when it is not on this device or cannot be decrypted. */
export type BlobReader = (path: string) => Promise<Uint8Array | null>;

export type Loaded<T> = { status: 'loading' } | { status: 'failed' } | { status: 'ready'; value: T };

export interface ObjectUrls {
  create(blob: Blob): string;
  revoke(url: string): void;
}

const browserUrls: ObjectUrls = { create: (blob) => URL.createObjectURL(blob), revoke: (url) => URL.revokeObjectURL(url) };

function useLoaded<T>(read: BlobReader, path: string, enabled: boolean, convert: (bytes: Uint8Array) => T, release?: (value: T) => void): Loaded<T> {
  const [loaded, setLoaded] = useState<Loaded<T>>({ status: 'loading' });
  useEffect(() => {
    setLoaded({ status: 'loading' });
    if (!enabled) return;
    let live = true;
    let made: { value: T } | null = null;
    read(path).then(
      (bytes) => {
        if (!live) return;
        if (!bytes) return setLoaded({ status: 'failed' });
        made = { value: convert(bytes) };
        setLoaded({ status: 'ready', value: made.value });
      },
      () => live && setLoaded({ status: 'failed' }),
    );
    return () => {
      live = false;
      if (made && release) release(made.value);
    };
    // convert and release are fixed per kind of loader.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [read, path, enabled]);
  return loaded;
}

export function useFileUrl(read: BlobReader, path: string, enabled = true, urls: ObjectUrls = browserUrls): Loaded<string> {
  return useLoaded(
    read, path, enabled,
    (bytes) => urls.create(new Blob([bytes as BlobPart], { type: mediaTypeOf(path) })),
    (url) => urls.revoke(url),
  );
}

const utf8 = new TextDecoder();

export function useFileText(read: BlobReader, path: string, enabled = true): Loaded<string> {
  return useLoaded(read, path, enabled, (bytes) => utf8.decode(bytes));
}
