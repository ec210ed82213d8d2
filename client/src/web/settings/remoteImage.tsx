// Pictures kept at outside addresses: the page's policy loads no outside
// images, so they are fetched through the program's HTTP service (never with
// our bearer) and shown as blob: URLs, dropped again when no longer shown.
import { useEffect, useState } from 'react';
import { serviceFetch } from '../../shared/api/request.ts';
import { Avatar } from '../surface/Avatar.tsx';

export type PictureFetch = (url: string) => Promise<Response>;

const plainFetch: PictureFetch = (url) => serviceFetch(url, { method: 'GET', credentials: 'omit' });

/** How a picture address is shown: as is (inline data), fetched (https), or not at all. */
export function pictureKind(url: string | null | undefined): 'inline' | 'remote' | 'none' {
  if (!url) return 'none';
  if (url.startsWith('data:image/') || url.startsWith('blob:')) return 'inline';
  if (url.startsWith('https://') || url.startsWith('http://localhost') || url.startsWith('http://127.0.0.1')) return 'remote';
  return 'none';
}

/** The address to put in an <img>, or null while loading, on failure, or for none. */
export function usePictureUrl(url: string | null | undefined, fetchPicture: PictureFetch = plainFetch): string | null {
  const kind = pictureKind(url);
  const [blobUrl, setBlobUrl] = useState<string | null>(null);
  useEffect(() => {
    setBlobUrl(null);
    if (kind !== 'remote' || !url) return;
    let live = true;
    let made: string | null = null;
    fetchPicture(url)
      .then(async (res) => {
        if (!res.ok) throw new Error(String(res.status));
        const blob = await res.blob();
        if (!live || !blob.type.startsWith('image/')) return;
        made = URL.createObjectURL(blob);
        setBlobUrl(made);
      })
      .catch(() => {});
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [url, kind, fetchPicture]);
  if (kind === 'inline') return url!;
  return blobUrl;
}

/** An avatar whose picture may live at an outside address; the letter stands in meanwhile. */
export function PictureAvatar({ name, url, size, round = false, fetchPicture }: { name: string; url: string | null | undefined; size: number; round?: boolean; fetchPicture?: PictureFetch }) {
  const shown = usePictureUrl(url, fetchPicture);
  return <Avatar name={name} imageUrl={shown} size={size} round={round} />;
}
