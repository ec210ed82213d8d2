// The app runtime, served at /__qv/runtime.js and injected into every app's
// start page: one classic script that defines `window.qv`.
//
// The libraries come first in the bundle (y-protocols brings Yjs and lib0
// along), so our own modules end up together after them, where gzip finds
// their repeated shapes: about a hundred bytes less than with the page
// modules ahead of the libraries.
import 'y-protocols/sync';
import { currentPage } from './page/page-env.ts';
import { startRuntime } from './start-runtime.ts';

startRuntime(currentPage(window));
