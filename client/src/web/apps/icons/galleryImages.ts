// Gallery-hosted icons and images reach the page as blob: URLs: the page's
// policy admits no outside images, and bytes are only shown when their
// SHA-256 is the hash they were asked for.
import { useEffect, useState } from 'react';
import { serviceApi } from '../../../shared/api/serviceApi.ts';
import { isSha256Hex } from '../../../shared/apps/app-names.ts';
import { sha256Hex } from '../../../shared/apps/install-plan.ts';

type BlobFetch = (hash: string) => Promise<Response>;

let fetchBlob: BlobFetch = (hash) => serviceApi.galleryBlob(hash) as Promise<Response>;
const urls = new Map<string, Promise<string>>();

/** Tests point the reader at their own service. */
export function setGalleryBlobFetch(next: BlobFetch): void {
  fetchBlob = next;
  urls.clear();
}

async function load(hash: string): Promise<string> {
  const response = await fetchBlob(hash);
  if (!response.ok) throw new Error(`gallery blob ${response.status}`);
  const bytes = new Uint8Array(await response.arrayBuffer());
  if ((await sha256Hex(bytes)) !== hash) throw new Error('gallery blob does not match its hash');
  return URL.createObjectURL(new Blob([bytes]));
}

export function fetchVerifiedGalleryBlob(hash: string): Promise<string> {
  if (!isSha256Hex(hash)) return Promise.reject(new Error('not a blob hash'));
  let url = urls.get(hash);
  if (!url) {
    url = load(hash);
    urls.set(hash, url);
    // A failure is not remembered: the next tile asks again.
    url.catch(() => urls.delete(hash));
  }
  return url;
}

/** The blob URL for a gallery image, or null while loading or when it failed. */
export function useGalleryImage(hash: string | null | undefined): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    setUrl(null);
    if (!hash) return;
    let live = true;
    fetchVerifiedGalleryBlob(hash).then((u) => live && setUrl(u), () => {});
    return () => {
      live = false;
    };
  }, [hash]);
  return url;
}
