// Names in locale order, quickly. The collator is exact but slow per call; for
// the names most trees are made of (letters, digits, space, "_", "-", ".")
// its order is known, so such names get a plain string key that sorts the
// same way. Any other name falls back to the collator.

const collator = new Intl.Collator(undefined);

// Primary weights in the collator's order: space < "_" < "-" < "." < "/" < digits < letters (case folded).
// "/" lets whole paths take the quick way too.
const PRIMARY = new Map<string, number>([[' ', 1], ['_', 2], ['-', 3], ['.', 4], ['/', 5]]);
for (let d = 0; d <= 9; d++) PRIMARY.set(String(d), 10 + d);
for (let i = 0; i < 26; i++) {
  PRIMARY.set(String.fromCharCode(97 + i), 30 + i);
  PRIMARY.set(String.fromCharCode(65 + i), 30 + i);
}

export interface OrderKey {
  /** Primary weights, then the case of each character (lower first), or null when the name is not simple. */
  primary: string | null;
  tertiary: string;
  name: string;
}

const SIMPLE = new Uint8Array(128);
for (const [ch, weight] of PRIMARY) SIMPLE[ch.charCodeAt(0)] = weight;

export function orderKey(name: string): OrderKey {
  const weights = new Array<number>(name.length);
  let upper = -1;
  for (let i = 0; i < name.length; i++) {
    const code = name.charCodeAt(i);
    const weight = code < 128 ? SIMPLE[code] : 0;
    if (weight === 0) return { primary: null, tertiary: '', name };
    weights[i] = weight;
    if (upper < 0 && code >= 65 && code <= 90) upper = i;
  }
  // Flat strings (not concatenation ropes), so comparing them is one native pass.
  const primary = String.fromCharCode.apply(null, weights);
  let tertiary = '';
  if (upper >= 0) {
    const cases = new Array<number>(name.length);
    for (let i = 0; i < name.length; i++) {
      const code = name.charCodeAt(i);
      cases[i] = code >= 65 && code <= 90 ? 49 : 48;
    }
    tertiary = String.fromCharCode.apply(null, cases);
  } else tertiary = '0'.repeat(name.length);
  return { primary, tertiary, name };
}

export function compareKeys(a: OrderKey, b: OrderKey): number {
  if (a.primary === null || b.primary === null) return collator.compare(a.name, b.name);
  if (a.primary !== b.primary) return a.primary < b.primary ? -1 : 1;
  if (a.tertiary !== b.tertiary) return a.tertiary < b.tertiary ? -1 : 1;
  return 0;
}

export function compareNames(a: string, b: string): number {
  return compareKeys(orderKey(a), orderKey(b));
}

/** Sorts in place by name; each name's key is made once. */
export function sortByName<T extends { name: string }>(items: T[]): T[] {
  const keyed = items.map((item) => ({ item, key: orderKey(item.name) }));
  keyed.sort((x, y) => compareKeys(x.key, y.key));
  for (let i = 0; i < keyed.length; i++) items[i] = keyed[i].item;
  return items;
}
