// The fixed set of line icons an app can pick, by category, with the label
// shown as a tooltip and searched by the picker.
import * as Lucide from 'lucide-react';
import type { LucideIcon } from 'lucide-react';

export const LINE_ICON_CATEGORIES: readonly { id: string; names: readonly string[] }[] = [
  { id: 'productivity', names: ['list', 'list-checks', 'list-todo', 'check', 'check-circle', 'kanban', 'columns', 'layout-grid', 'plus-circle', 'inbox', 'clipboard', 'clipboard-list', 'target', 'flag', 'gauge', 'settings', 'activity', 'trending-up', 'briefcase', 'calculator'] },
  { id: 'files', names: ['file-text', 'file-code', 'folder', 'folder-tree', 'notebook', 'book', 'book-open', 'bookmark', 'tag', 'pencil', 'pen-tool', 'paperclip', 'archive', 'library', 'newspaper', 'scroll-text', 'quote'] },
  { id: 'time', names: ['calendar', 'calendar-days', 'clock', 'timer', 'alarm-clock', 'watch'] },
  { id: 'media', names: ['image', 'music', 'film', 'camera', 'mic', 'headphones', 'video', 'clapperboard', 'palette', 'brush', 'sticker'] },
  { id: 'dev', names: ['code', 'hash', 'database', 'terminal', 'cpu', 'git-branch', 'box', 'keyboard', 'bug', 'puzzle', 'layers', 'link'] },
  { id: 'money', names: ['wallet', 'coins', 'dollar-sign', 'credit-card', 'banknote', 'piggy-bank', 'receipt', 'pie-chart', 'bar-chart', 'scale', 'shopping-cart', 'shopping-bag', 'gem', 'table'] },
  { id: 'places', names: ['map', 'map-pin', 'globe', 'compass', 'home', 'building', 'tent', 'telescope', 'plane', 'car', 'bike', 'truck', 'anchor'] },
  { id: 'communication', names: ['message-square', 'mail', 'phone', 'send', 'at-sign', 'bell', 'users', 'user'] },
  { id: 'nature', names: ['leaf', 'trees', 'flower', 'droplet', 'cloud', 'sun', 'moon', 'waves', 'flame', 'bird', 'dog', 'cat', 'dna'] },
  { id: 'life', names: ['coffee', 'utensils', 'chef-hat', 'gift', 'heart', 'dumbbell', 'footprints', 'gamepad', 'dices', 'ticket', 'backpack', 'umbrella'] },
  { id: 'objects', names: ['key', 'shield', 'graduation-cap', 'award', 'medal', 'trophy', 'rocket', 'sparkles', 'wand', 'star', 'brain', 'lightbulb', 'languages', 'ruler', 'hammer', 'wrench', 'scissors', 'package', 'shapes', 'zap'] },
];

export const LINE_ICON_NAMES: readonly string[] = LINE_ICON_CATEGORIES.flatMap((c) => c.names);

export const FALLBACK_ICON = 'shapes';

const LABELS: Readonly<Record<string, string>> = {
  'list-checks': 'Checklist', 'list-todo': 'To-do', 'check-circle': 'Check circle', 'layout-grid': 'Grid', 'plus-circle': 'Add',
  'clipboard-list': 'Checklist board', 'trending-up': 'Trending up', 'file-text': 'File', 'file-code': 'Code file', 'folder-tree': 'Folder tree',
  'book-open': 'Open book', 'pen-tool': 'Pen', 'scroll-text': 'Scroll', 'calendar-days': 'Calendar days', 'alarm-clock': 'Alarm', cpu: 'CPU',
  'git-branch': 'Branch', 'dollar-sign': 'Dollar', 'credit-card': 'Card', 'piggy-bank': 'Savings', 'pie-chart': 'Pie chart', 'bar-chart': 'Bar chart',
  'shopping-cart': 'Cart', 'shopping-bag': 'Bag', 'map-pin': 'Pin', 'message-square': 'Message', 'at-sign': 'At sign', users: 'People', user: 'Person',
  dna: 'DNA', utensils: 'Dining', 'chef-hat': 'Cooking', dumbbell: 'Fitness', footprints: 'Steps', gamepad: 'Games', dices: 'Dice',
  'graduation-cap': 'Graduation', lightbulb: 'Idea',
};

// Drawn under another name in the page only.
const PAGE_ALIASES: Readonly<Record<string, string>> = { 'notebook-pen': 'notebook' };

export function lineIconLabel(name: string): string {
  return LABELS[name] ?? name.charAt(0).toUpperCase() + name.slice(1);
}

function pascal(name: string): string {
  return name.split('-').map((part) => part.charAt(0).toUpperCase() + part.slice(1)).join('');
}

const known = new Set(LINE_ICON_NAMES);

export function isLineIconName(name: unknown): name is string {
  return typeof name === 'string' && known.has(name);
}

/** The name actually drawn: a catalogue name, else the fallback. */
export function drawnLineIcon(name: string): string {
  const resolved = PAGE_ALIASES[name] ?? name;
  return known.has(resolved) ? resolved : FALLBACK_ICON;
}

export function lineIconComponent(name: string): LucideIcon {
  return (Lucide as unknown as Record<string, LucideIcon>)[pascal(drawnLineIcon(name))];
}

/** Picker search: the name or the lowercased label contains the trimmed, lowercased query. */
export function searchLineIcons(query: string, category: string | null): string[] {
  const q = query.trim().toLowerCase();
  const pool = category ? LINE_ICON_CATEGORIES.find((c) => c.id === category)?.names ?? [] : LINE_ICON_NAMES;
  return pool.filter((name) => !q || name.includes(q) || lineIconLabel(name).toLowerCase().includes(q));
}
