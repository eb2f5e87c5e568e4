'use strict';
// The package's entry point for require(). Node loads the addon once per
// environment and hands every later require the same exports object.
module.exports = require('./build/veskkit.node');
