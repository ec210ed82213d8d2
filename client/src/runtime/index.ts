// The app runtime, served at /__qv/runtime.js and injected into every app's
// start page: one classic script that defines `window.qv`.
import { currentPage } from './page/page-env.ts';
import { startRuntime } from './start-runtime.ts';

startRuntime(currentPage(window));
