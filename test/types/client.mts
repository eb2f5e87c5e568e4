// A client of the declarations: calls every export once. The test type-checks
// it with tsc --strict; it is never run.
import vk, {
  VeskArchive, collisionGridToRgba, decodeTexture, decodeTextureAsync, inflateZlib,
  parseCollisionGrid, parseCollisionGridAsync, parseColorSequenceAsync, parseColorSequenceSync,
  parseModel, parseModelAsync, parseScene, parseSceneAsync, parseSceneDebug, parseSceneDebugAsync,
  parseSceneMetadata, parseSceneMetadataAsync, parseSceneWithMetadata, parseSceneWithMetadataAsync,
  parseTextArchive, parseTextureMeta, parseTextureSequenceAsync, parseTextureSequenceSync,
  parseTextureTransformSequenceAsync, parseTextureTransformSequenceSync, parseVfxEntry,
  parseVfxEntryAsync, serializeTextArchive, serializeVfxEntry, sha256Hex, upsertTextArchiveEntry,
  verifyTextArchiveRoundtrip, verifyVfxRoundtrip, veskArchiveBytesSync, veskArchiveSave,
  veskArchiveSaveSync,
} from 'veskkit';
import type {
  DecodedTexture, RoundtripResult, TextArchive, VeskArchiveEntryInput, VeskkitError,
  VeskkitErrorCode, VfxObjectInterpolationType, VfxObjectType,
} from 'veskkit';

// Byte arguments take any Uint8Array; results are Buffers.
const bytes = new Uint8Array(16);
const header = '000102030405060708090a0b0c0d0e0f';
const entries: VeskArchiveEntryInput[] = [{ entryId: 1, creationDate: 0, data: bytes }];

// One call of every export, in a table keyed by export name: a missing or a
// stray name is a type error, so the client keeps up with the declarations.
const calls: { [name in keyof typeof vk]: () => unknown } = {
  parseScene: () => parseScene(bytes).objects[0]?.children,
  parseSceneDebug: () => parseSceneDebug(bytes, true).objects[0]?.rawBytesHex,
  parseSceneMetadata: () => parseSceneMetadata(bytes).modelCatalog,
  parseSceneWithMetadata: () => parseSceneWithMetadata(bytes).placements[0]?.visibilityName,
  decodeTexture: (): Buffer => decodeTexture(bytes).rgba,
  parseTextureMeta: () => parseTextureMeta(bytes).format,
  parseColorSequenceSync: () => parseColorSequenceSync(bytes).frames,
  parseTextureSequenceSync: () => parseTextureSequenceSync(bytes).frames,
  parseTextureTransformSequenceSync: () => parseTextureTransformSequenceSync(bytes).scaleFrames,
  parseVfxEntry: () => {
    const type: VfxObjectType = parseVfxEntry(bytes).objects[0]!.objectType;
    const interpolation: VfxObjectInterpolationType = parseVfxEntry(bytes).objects[0]!.interpolation;
    return [type, interpolation];
  },
  veskArchiveSave: (): Promise<void> => veskArchiveSave(header, entries, 'out.vesk'),
  parseModelAsync: () => parseModelAsync(bytes).then((m) => m.vertexCount),
  parseSceneAsync: () => parseSceneAsync(bytes).then((s) => s.modelIds),
  parseTextArchive: () => parseTextArchive(bytes, null).oleTime,
  serializeVfxEntry: (): Buffer => serializeVfxEntry(parseVfxEntry(bytes)),
  decodeTextureAsync: (): Promise<DecodedTexture> => decodeTextureAsync(bytes),
  verifyVfxRoundtrip: (): RoundtripResult => verifyVfxRoundtrip(bytes),
  veskArchiveSaveSync: (): void => veskArchiveSaveSync(header, entries, 'out.vesk'),
  parseVfxEntryAsync: () => parseVfxEntryAsync(bytes).then((e) => e.objects[0]?.configuration.kind),
  veskArchiveBytesSync: (): Buffer => veskArchiveBytesSync(header, entries),
  serializeTextArchive: () => {
    const parsed: TextArchive = parseTextArchive(bytes, true);
    return serializeTextArchive({ entries: [...parsed.entries, { fileNumber: 9, name: 'A', isDat: 0, rawBlob: bytes }] });
  },
  parseSceneDebugAsync: () => parseSceneDebugAsync(bytes).then((d) => d.totalObjects),
  upsertTextArchiveEntry: (): Buffer => upsertTextArchiveEntry(bytes, 'MENU.DAT', 1, bytes),
  parseCollisionGridAsync: () => parseCollisionGridAsync(bytes).then((g) => g.grid),
  parseColorSequenceAsync: () => parseColorSequenceAsync(bytes).then((s) => s.frames),
  parseSceneMetadataAsync: () => parseSceneMetadataAsync(bytes).then((m) => m.placementStartOffset),
  parseTextureSequenceAsync: () => parseTextureSequenceAsync(bytes).then((s) => s.frames),
  verifyTextArchiveRoundtrip: (): boolean => verifyTextArchiveRoundtrip(bytes).ok,
  parseSceneWithMetadataAsync: () => parseSceneWithMetadataAsync(bytes).then((s) => s.metadata),
  parseTextureTransformSequenceAsync: () => parseTextureTransformSequenceAsync(bytes).then((t) => t.offsetFrames),
  sha256Hex: (): string => sha256Hex(bytes),
  inflateZlib: (): Buffer => inflateZlib(bytes),
  parseModel: () => parseModel(bytes).meshObjects[0]?.animRot,
  parseCollisionGrid: () => parseCollisionGrid(bytes).width,
  collisionGridToRgba: (): Buffer => collisionGridToRgba(2, 2, bytes),
  VeskArchive: () => {
    const archive = new VeskArchive('out.vesk');
    return archive.hasEntry(1) ? archive.readEntrySync(1) : archive.entryIds();
  },
};

// The failures are typed by their code.
function failureCode(error: unknown): VeskkitErrorCode | undefined {
  return error instanceof Error && 'code' in error ? (error as VeskkitError).code : undefined;
}

export { calls, failureCode };
