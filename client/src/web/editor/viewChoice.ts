// Which view shows a selected file, and the media types of previews and
// downloads.
import { isAppCodePath, isBinaryPath, isBlobEntry } from '../../shared/files/blob-paths.ts';

const set = (words: string) => new Set(words.split(' '));

/** A text entry with one of these is never shown as text. */
export const MEDIA_BY_EXTENSION = set(
  'png jpg jpeg gif webp svg ico bmp pdf doc docx xls xlsx ppt pptx zip tar gz rar 7z mp3 wav ogg flac aac mp4 mov avi mkv webm woff woff2 ttf otf eot',
);
export const IMAGE_PREVIEW = set('png jpg jpeg gif webp svg ico bmp');
export const VIDEO_PREVIEW = set('mp4 mov avi mkv webm');
export const AUDIO_PREVIEW = set('mp3 wav ogg flac aac');
export const DOCUMENT_PREVIEW = set('pdf');

const MEDIA_TYPES: Record<string, string> = {
  png: 'image/png', jpg: 'image/jpeg', jpeg: 'image/jpeg', gif: 'image/gif', webp: 'image/webp', svg: 'image/svg+xml',
  ico: 'image/x-icon', bmp: 'image/bmp', mp4: 'video/mp4', mov: 'video/quicktime', webm: 'video/webm', avi: 'video/x-msvideo',
  mkv: 'video/x-matroska', mp3: 'audio/mpeg', wav: 'audio/wav', ogg: 'audio/ogg', flac: 'audio/flac', aac: 'audio/aac',
  pdf: 'application/pdf',
};

/** Lower case, after the last "."; empty without one. */
export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function mediaTypeOf(path: string): string {
  return MEDIA_TYPES[extensionOf(path)] ?? '';
}

export type PreviewKind = 'image' | 'video' | 'audio' | 'document' | null;

export function previewKindOf(path: string): PreviewKind {
  const ext = extensionOf(path);
  if (IMAGE_PREVIEW.has(ext)) return 'image';
  if (VIDEO_PREVIEW.has(ext)) return 'video';
  if (AUDIO_PREVIEW.has(ext)) return 'audio';
  if (DOCUMENT_PREVIEW.has(ext)) return 'document';
  return null;
}

export function isMediaPath(path: string): boolean {
  return MEDIA_BY_EXTENSION.has(extensionOf(path));
}

/** The paths whose shared text the screen opens: neither blobs nor media. */
export function opensText(path: string, kind: string | null | undefined): boolean {
  return !isBlobEntry(path, kind) && !isMediaPath(path);
}

/** App code is shown, never edited, even where it is synced as text. */
export function isReadOnlyAppPath(path: string): boolean {
  return isAppCodePath(path) || /^_qvApps\/[^/]+\/installed\.json$/.test(path);
}

export type FileView = 'read-only-text' | 'blob' | 'media' | 'history' | 'editor' | 'syncing';

export function chooseView(input: { path: string; kind: string | null | undefined; textOpen: boolean; historyChosen: boolean; keyKnown: boolean }): FileView {
  const { path, kind } = input;
  if (isBlobEntry(path, kind)) return isAppCodePath(path) && !isBinaryPath(path) ? 'read-only-text' : 'blob';
  if (isMediaPath(path)) return 'media';
  if (input.textOpen) return input.historyChosen && input.keyKnown ? 'history' : 'editor';
  return 'syncing';
}
