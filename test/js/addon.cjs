// The module under test: the package's build, or another build of it named
// by VESKKIT_ADDON (a path to a veskkit.node).
'use strict';
const path = require('node:path');
module.exports = require(process.env.VESKKIT_ADDON
  ? path.resolve(process.env.VESKKIT_ADDON)
  : path.join(__dirname, '..', '..', 'build', 'veskkit.node'));
