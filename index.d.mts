// TypeScript declarations of veskkit as an ES module: the same exports, and
// the exports object itself as the default export.
import veskkit from './index.js';
export * from './index.js';
export default veskkit;
