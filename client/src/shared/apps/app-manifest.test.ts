import { describe, expect, test } from 'vitest';
import { bundleReadme, inlineReadme, manifestFromBundle, parseSingleFileManifest, setInlineManifest, withReadmeFile } from './app-manifest.ts';

const page = (json: string, type = '"application/qv+json"') => `<html><head><script type=${type}>${json}</script></head><body></body></html>`;
const bytes = (text: string) => new TextEncoder().encode(text);
const text = (b: Uint8Array | undefined) => new TextDecoder().decode(b);

describe('inline manifests', () => {
  test.each([
    ['<html></html>', {}, 'No <script type="application/qv+json"> manifest found in the HTML head.'],
    [page('{nope'), {}, 'The application/qv+json manifest is not valid JSON.'],
    [page('{"name":"My App","version":"1.0.0"}'), {}, 'Manifest "name" must be lowercase alphanumeric with hyphens.'],
    [page('{"name":"a.b","version":"1.0.0"}'), {}, 'Manifest "name" must be lowercase alphanumeric with hyphens.'],
    [page('{"name":"notes"}'), {}, 'Manifest "version" must be valid semver (e.g. 1.0.0).'],
    [page('{"name":"notes","version":"draft"}'), {}, 'Manifest "version" must be valid semver (e.g. 1.0.0).'],
    [page('{"name":"notes","version":"../x"}'), { requireVersion: false }, 'Manifest "version" must be valid semver (e.g. 1.0.0).'],
  ])('refused: %s', (html, opts, error) => {
    expect(parseSingleFileManifest(html, opts)).toEqual({ ok: false, error });
  });

  test('accepted with either quote, with or without a version when not required', () => {
    expect(parseSingleFileManifest(page('{"name":"notes","version":"1.0.0","x":1}', "'application/qv+json'")))
      .toEqual({ ok: true, manifest: { name: 'notes', version: '1.0.0', x: 1 } });
    expect(parseSingleFileManifest(page('{"name":"notes"}'), { requireVersion: false })).toEqual({ ok: true, manifest: { name: 'notes' } });
  });

  test('setInlineManifest rewrites the element in place and never adds one', () => {
    const html = page('{"name":"a","version":"1.0.0"}');
    const out = setInlineManifest(html, { name: 'b', version: '2.0.0' });
    expect(out).toBe('<html><head><script type="application/qv+json">\n{\n  "name": "b",\n  "version": "2.0.0"\n}\n</script></head><body></body></html>');
    expect(setInlineManifest('<p>x</p>', { name: 'b' })).toBe('<p>x</p>');
  });

  test('a display name holding a closing script tag stays inside the manifest and reads back', () => {
    const displayName = 'Tools </script><b>x</b>';
    const out = setInlineManifest(page('{"name":"a","version":"1.0.0"}'), { name: 'a', version: '1.0.0', displayName });
    expect(out).not.toContain('</script><b>');
    expect(out.match(/<\/script>/gi)).toHaveLength(1);
    const parsed = parseSingleFileManifest(out);
    expect(parsed.ok && parsed.manifest.displayName).toBe(displayName);
  });
});

describe('bundle manifest and readme', () => {
  test('qv.json first, else the inline manifest, else none', () => {
    const inline = page('{"name":"inline","version":"1.0.0"}');
    expect(manifestFromBundle(new Map([['qv.json', bytes('{"name":"q"}')], ['index.html', bytes(inline)]]))!.name).toBe('q');
    expect(manifestFromBundle(new Map([['qv.json', bytes('{"nom":"q"}')], ['index.html', bytes(inline)]]))!.name).toBe('inline');
    expect(manifestFromBundle(new Map([['qv.json', bytes('{')]]))).toBeNull();
  });

  test('readme sources by preference, and the inline one added as README.md', () => {
    const html = `<script id='qv-readme' type="text/markdown">  # Hi  </script>`;
    expect(inlineReadme(html)).toBe('# Hi');
    expect(inlineReadme('<script id="qv-readme">  </script>')).toBeNull();
    expect(bundleReadme(new Map([['index.html', bytes(html)], ['README.md', bytes('r')]]))).toBe('# Hi');
    expect(bundleReadme(new Map([['qv-readme.md', bytes('q')], ['README.md', bytes('r')]]))).toBe('q');
    expect(bundleReadme(new Map([['README.md', bytes('r')]]))).toBe('r');
    expect(text(withReadmeFile(new Map([['index.html', bytes(html)]])).get('README.md'))).toBe('# Hi');
    expect(text(withReadmeFile(new Map([['index.html', bytes(html)], ['README.md', bytes('mine')]])).get('README.md'))).toBe('mine');
  });
});
