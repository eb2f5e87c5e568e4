// The package's entry point for import. It re-exports the object that
// require('veskkit') gives, as the default export and export by export, so
// both ways reach the same functions and the addon loads once.
import { createRequire } from 'node:module';

const veskkit = createRequire(import.meta.url)('./index.js');
export default veskkit;
// In the addon's install order (the frame test holds the two to each other).
export const {
  parseScene, parseSceneDebug, parseSceneMetadata, parseSceneWithMetadata,
  decodeTexture, parseTextureMeta, parseColorSequenceSync,
  parseTextureSequenceSync, parseTextureTransformSequenceSync, parseVfxEntry,
  veskArchiveSave, parseModelAsync, parseSceneAsync, parseTextArchive,
  serializeVfxEntry, decodeTextureAsync, verifyVfxRoundtrip,
  veskArchiveSaveSync, parseVfxEntryAsync, veskArchiveBytesSync,
  serializeTextArchive, parseSceneDebugAsync, upsertTextArchiveEntry,
  parseCollisionGridAsync, parseColorSequenceAsync, parseSceneMetadataAsync,
  parseTextureSequenceAsync, verifyTextArchiveRoundtrip,
  parseSceneWithMetadataAsync, parseTextureTransformSequenceAsync, sha256Hex,
  inflateZlib, parseModel, parseCollisionGrid, collisionGridToRgba,
  VeskArchive,
} = veskkit;
