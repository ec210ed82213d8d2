// Which view a file gets, the media types its preview and download carry,
// and how much of a long text the read-only viewer shows.
import { describe, expect, it } from 'vitest';
import { CUT_MARK, moreLinesNote, shownText } from './readOnlyText.ts';
import { chooseView, isReadOnlyAppPath, mediaTypeOf, opensText, previewKindOf } from './viewChoice.ts';

describe('chooseView', () => {
  const text = { textOpen: true, historyChosen: false, keyKnown: true };
  it.each([
    ['notes/today.md', undefined, text, 'editor'],
    ['notes/today.md', undefined, { ...text, historyChosen: true }, 'history'],
    ['notes/today.md', undefined, { ...text, historyChosen: true, keyKnown: false }, 'editor'],
    ['notes/today.md', undefined, { ...text, textOpen: false }, 'syncing'],
    ['pictures/cat.png', 'blob', text, 'blob'],
    // A text entry whose name says image is still never edited as text.
    ['logo.png', undefined, text, 'blob'],
    ['drawing.svg', undefined, text, 'media'],
    ['report.DOCX', undefined, text, 'media'],
    ['clip.mkv', undefined, text, 'media'],
    ['data/anything.bin', 'blob', text, 'blob'],
    ['_qvApps/notes/code/index.html', 'blob', text, 'read-only-text'],
    ['_qvApps/notes/code/index.html', undefined, text, 'read-only-text'],
    ['_qvApps/notes/code/logo.png', 'blob', text, 'blob'],
    ['_qvApps/notes/data/list.json', undefined, text, 'editor'],
  ])('%s (kind %s) -> %s', (path, kind, state, expected) => {
    expect(chooseView({ path, kind, ...state })).toBe(expected);
  });

  it.each([
    ['notes/a.md', undefined, true],
    ['notes/a.svg', undefined, false],
    ['notes/a.txt', 'blob', false],
    ['_qvApps/x/code/app.js', undefined, false],
  ])('%s opens its shared text: %s', (path, kind, expected) => {
    expect(opensText(path, kind)).toBe(expected);
  });

  it.each([
    ['_qvApps/notes/installed.json', true],
    ['_qvApps/notes/code/v1/index.html', true],
    ['_qvApps/notes/data/installed.json', false],
    ['installed.json', false],
  ])('%s is read-only app code: %s', (path, expected) => {
    expect(isReadOnlyAppPath(path)).toBe(expected);
  });
});

describe('media types and previews', () => {
  it.each([
    ['a.png', 'image/png', 'image'], ['a.JPG', 'image/jpeg', 'image'], ['a.jpeg', 'image/jpeg', 'image'],
    ['a.gif', 'image/gif', 'image'], ['a.webp', 'image/webp', 'image'], ['a.svg', 'image/svg+xml', 'image'],
    ['a.ico', 'image/x-icon', 'image'], ['a.bmp', 'image/bmp', 'image'],
    ['a.mp4', 'video/mp4', 'video'], ['a.mov', 'video/quicktime', 'video'], ['a.webm', 'video/webm', 'video'],
    ['a.avi', 'video/x-msvideo', 'video'], ['a.mkv', 'video/x-matroska', 'video'],
    ['a.mp3', 'audio/mpeg', 'audio'], ['a.wav', 'audio/wav', 'audio'], ['a.ogg', 'audio/ogg', 'audio'],
    ['a.flac', 'audio/flac', 'audio'], ['a.aac', 'audio/aac', 'audio'],
    ['a.pdf', 'application/pdf', 'document'],
    ['a.zip', '', null], ['a.docx', '', null], ['README', '', null], ['archive.tar.gz', '', null], ['dir.png/file', '', null],
  ])('%s -> %s, %s', (path, type, preview) => {
    expect(mediaTypeOf(path)).toBe(type);
    expect(previewKindOf(path)).toBe(preview);
  });
});

describe('read-only text limits', () => {
  it('shows 5,000 lines and says how many were left out', () => {
    const text = Array.from({ length: 6000 }, (_, i) => `line ${i + 1}`).join('\n');
    const shown = shownText(text);
    expect(shown.lines.length).toBe(5000);
    expect(shown.lines[4999]).toBe('line 5000');
    expect(shown.more).toBe(1000);
    expect(moreLinesNote(shown.more)).toBe('1000 more lines · download the file to see all of it');
  });

  it('cuts a line at 2,000 characters and marks the cut', () => {
    const shown = shownText(`${'x'.repeat(2000)}\n${'y'.repeat(2001)}`);
    expect(shown.lines[0]).toBe('x'.repeat(2000));
    expect(shown.lines[1]).toBe('y'.repeat(2000) + CUT_MARK);
    expect(CUT_MARK).toBe(' …');
    expect(shown.more).toBe(0);
  });
});
