// TypeScript declarations of veskkit. Results use Node's Buffer type, so a
// project that type-checks against them needs @types/node.
/// <reference types="node" />

/** The status names in the `code` of the Errors veskkit throws or rejects with. */
export type VeskkitErrorCode =
  | 'GenericFailure'
  | 'InvalidArg'
  | 'NumberExpected'
  | 'StringExpected'
  | 'BooleanExpected';

/**
 * What every failure of veskkit's own is: a plain Error with a status `code`
 * and the reason as `message` (no `cause`). A null where a record object is
 * expected throws V8's own TypeError instead, without a code, and an exception
 * from a getter of an argument object passes through unchanged.
 */
export interface VeskkitError extends Error {
  code: VeskkitErrorCode;
}

/** SHA-256 of the bytes as 64 lower-case hexadecimal digits. */
export function sha256Hex(data: Uint8Array): string;
/** Decodes one zlib stream; a stream cut short gives what was decoded so far. */
export function inflateZlib(data: Uint8Array): Buffer;

// archive
/** One entry to write into a Vesk archive. */
export interface VeskArchiveEntryInput {
  /** The entry's id in the archive table, unsigned 32-bit (repeats allowed). */
  entryId: number;
  /** Written unchanged into the entry header, unsigned 32-bit. */
  creationDate: number;
  /** The entry's bytes. */
  data: Uint8Array;
}

/**
 * Reads a Vesk archive file. The constructor indexes the table and every entry
 * header; each read opens the file again by its path. Failures throw an Error
 * with code "GenericFailure" (system errors, "failed to fill whole buffer").
 */
export class VeskArchive {
  constructor(path: string);
  /** The id of every table record, in table order, repeats included (a new array each call). */
  entryIds(): number[];
  /** Whether the archive has an entry with this id; the file is not touched. */
  hasEntry(entryId: number): boolean;
  /**
   * The entry's data, inflated when stored compressed. For a repeated id the
   * last table record wins. Throws "VESK entry N not found" for an unknown id.
   */
  readEntrySync(entryId: number): Buffer;
}

/**
 * Writes an archive to outPath (created or emptied). headerHex is 32
 * hexadecimal digits (16 bytes). Throws "GenericFailure" for a bad header, an
 * entry beyond the format's 4 GiB limits or a failed write; argument errors
 * keep their own codes ("InvalidArg", "NumberExpected", "StringExpected").
 */
export function veskArchiveSaveSync(headerHex: string, entries: VeskArchiveEntryInput[], outPath: string): void;
/** veskArchiveSaveSync on a worker thread; entry bytes are copied at call time. */
export function veskArchiveSave(headerHex: string, entries: VeskArchiveEntryInput[], outPath: string): Promise<void>;
/** The bytes veskArchiveSaveSync would write, built through a private temporary file. */
export function veskArchiveBytesSync(headerHex: string, entries: VeskArchiveEntryInput[]): Buffer;

// text
/** One named file of a text archive, as serializeTextArchive takes it. */
export interface TextArchiveEntryInput {
  /** Unsigned 32-bit; written as given (values reduced modulo 2^32). */
  fileNumber: number;
  /** The name; stored bytes that are not well-formed UTF-8 read as U+FFFD. */
  name: string;
  /** Kind flag, unsigned 32-bit, carried as read (non-zero marks a dat entry). */
  isDat: number;
  /** The entry's encoded text, exactly as stored. */
  rawBlob: Uint8Array;
  /** The decoded text (lines end in LF for line entries, CR for dat entries); only from parseTextArchive(data, true). Never written. */
  decoded?: Uint8Array;
}

/** One named file of a text archive, as parseTextArchive returns it. */
export interface TextArchiveEntry extends TextArchiveEntryInput {
  rawBlob: Buffer;
  decoded?: Buffer;
}

/** A text archive as serializeTextArchive takes it; a parsed TextArchive is one. */
export interface TextArchiveInput {
  entries: TextArchiveEntryInput[];
  /** The trailer's timestamp, carried bit for bit (a NaN comes back as the one NaN JavaScript has); absent when the payload has no trailer. */
  oleTime?: number;
}

export interface TextArchive extends TextArchiveInput {
  entries: TextArchiveEntry[];
}

/** The shape shared with verifyVfxRoundtrip. */
export interface RoundtripResult {
  ok: boolean;
  /** The input length. */
  sizeBytes: number;
  /** -1 when the re-encoding equals the input; otherwise the first differing index (0 when only the lengths differ or the input cannot be parsed). */
  firstDiffByte: number;
}

/**
 * Reads a text archive payload. With decode true every entry also gets its
 * decoded text. Throws an Error with code "GenericFailure" on a malformed
 * payload, "BooleanExpected" for a decode that is not a boolean, null or undefined.
 */
export function parseTextArchive(data: Uint8Array, decode?: boolean | null): TextArchive;
/**
 * Writes a text archive payload; `decoded` is ignored. Argument errors keep
 * their codes ("InvalidArg", "NumberExpected", "StringExpected", ...) and name
 * the field, for example "... on TextArchiveEntry.name on TextArchive.entries".
 */
export function serializeTextArchive(archive: TextArchiveInput): Buffer;
/** Parses and re-writes the payload and compares the bytes; never throws for bad data. */
export function verifyTextArchiveRoundtrip(data: Uint8Array): RoundtripResult;
/**
 * Encodes `content` for the entry's kind (dat when isDat is 1 or the name ends
 * in ".dat" in any letter case, line otherwise), replaces the blob and isDat of
 * the first entry named `name` or appends a new entry numbered one above the
 * largest, and returns the rewritten payload. isDat must be 0 or 1. Throws
 * "GenericFailure" for a bad name or flag, a malformed payload or a file number
 * overflow.
 */
export function upsertTextArchiveEntry(archive: Uint8Array, name: string, isDat: number, content: Uint8Array): Buffer;

// vfx
export type VfxObjectType = 'Normal' | 'Targeted' | 'Randomness';
export type VfxObjectInterpolationType = 'RunOnce' | 'RunOnceAndToFirst' | 'Repeat' | 'OnlyLast';

export interface VfxHeader {
  vfxId: number;
  unk1: number;
  unk2: number;
  /** As stored; serializeVfxEntry writes objects.length instead. */
  objectCount: number;
  unk3: number;
  /** Signed: a stored 0xFFFF is -1. */
  unkId2: number;
  unk4: number;
}

export interface VfxConfigNormal {
  originHeight: number;
  /** 3 numbers. */
  originOffset: number[];
  targetHeight: number;
  /** 3 numbers. */
  targetOffset: number[];
  distanceOffset: number;
  travelSpeed: number;
  heightParabola: number;
  /** 16-bit. */
  unk1: number;
  /** -1 to 1, stored in one sign-magnitude byte. */
  planeParabola: number;
}

export interface VfxConfigTargeted {
  originHeight: number;
  followEntityHeight: number;
  /** 42 raw bytes, one number each; the writer pads with zeros or cuts to 42. */
  paddingBytes: number[];
}

export interface VfxConfigRandomness {
  /** 3 numbers, -1 to 1 (sign-magnitude 16-bit). */
  emittersOffset: number[];
  /** 4 numbers, -1 to 1. */
  emittersRotation: number[];
  /** 3 numbers, -1 to 1. */
  emittersDistance: number[];
  /** 3 numbers, -1 to 1. */
  emittersVector: number[];
  /** 3 bytes. */
  emittersCount: number[];
  /** 3 bytes. */
  particlesRotation: number[];
  /** 3 bytes. */
  particlesScale: number[];
  gravity: number;
  firstTickIntensity: number;
  intensity: number;
  rate: number;
  tickDelayMin: number;
  tickDelayMax: number;
  particleLifespanMin: number;
  particleLifespanMax: number;
}

/** `kind` picks the layout; a parsed entry holds only the variant it names (the others do not exist). */
export interface VfxConfiguration {
  kind: VfxObjectType;
  normal?: VfxConfigNormal;
  targeted?: VfxConfigTargeted;
  randomness?: VfxConfigRandomness;
}

export interface VfxAnimationHeader {
  unk: number;
  length: number;
  ticks: number;
  speed: number;
}

export interface VfxPatchCount {
  /** Keyframes of the matching track; serializeVfxEntry takes it from the track's timestamps. */
  count: number;
  timestampsAddress: number;
  valuesAddress: number;
}

export interface VfxObjectHeader {
  ft: number;
  objectType: VfxObjectType;
  cameraLock: number;
  onlyOnHit: number;
  splitDamage: number;
  sourceBlending: number;
  destinationBlending: number;
  model1Id: number;
  model2Id: number;
  onTarget: number;
  configuration: VfxConfiguration;
  animationTicksInfo: VfxAnimationHeader;
  animOffset: number;
  animDuration: number;
  flag0: number;
  interpolation: VfxObjectInterpolationType;
  followPreviousObject: number;
  hasDepthTest: number;
  hasTransform: number;
  flag2: number;
  flag3: number;
  hasTextureTransform: number;
  patchRotationCount: VfxPatchCount;
  patchScaleCount: VfxPatchCount;
  patchTranslationCount: VfxPatchCount;
  patchColorCount: VfxPatchCount;
  patchTextureCount: VfxPatchCount;
  patchTextureRotationCount: VfxPatchCount;
  patchTextureScaleCount: VfxPatchCount;
  patchTextureTranslateCount: VfxPatchCount;
}

export interface VfxColor {
  blue: number;
  green: number;
  red: number;
  alpha: number;
}

/** Flat lists: keyframe j of a 4-wide track is at [4j, 4j + 3], of a 3-wide track at [3j, 3j + 2]. */
export interface VfxPatchRotation { timestamps: number[]; rotations: number[]; }
export interface VfxPatchScale { timestamps: number[]; scales: number[]; }
export interface VfxPatchTranslation { timestamps: number[]; translations: number[]; }
export interface VfxPatchColor { timestamps: number[]; colors: VfxColor[]; }
export interface VfxPatchTexture { timestamps: number[]; textures: number[]; }
export interface VfxPatchTextureRotation { timestamps: number[]; textureRotations: number[]; }
export interface VfxPatchTextureScale { timestamps: number[]; textureScales: number[]; }
export interface VfxPatchTextureTranslation { timestamps: number[]; textureTranslations: number[]; }

export interface VfxObjectPatch {
  rotation: VfxPatchRotation;
  scale: VfxPatchScale;
  translation: VfxPatchTranslation;
  color: VfxPatchColor;
  texture: VfxPatchTexture;
  textureRotation: VfxPatchTextureRotation;
  textureScale: VfxPatchTextureScale;
  textureTranslation: VfxPatchTextureTranslation;
}

export interface VfxEntry {
  header: VfxHeader;
  objects: VfxObjectHeader[];
  /** One keyframe group per object, in object order. */
  patches: VfxObjectPatch[];
}


/** Decodes one effect entry. Throws an Error with code "GenericFailure" on a malformed payload. */
export function parseVfxEntry(data: Uint8Array): VfxEntry;
/** parseVfxEntry on a worker thread. */
export function parseVfxEntryAsync(data: Uint8Array): Promise<VfxEntry>;
/** Encodes an entry object (the shape parseVfxEntry returns) to bytes. */
export function serializeVfxEntry(entry: VfxEntry): Buffer;
/** Parses and re-encodes `data` and reports whether the bytes come back unchanged; never throws for bad payloads. */
export function verifyVfxRoundtrip(data: Uint8Array): RoundtripResult;

// scene
export interface SceneObject {
  /** Record kind, 0 to 255. */
  interType: number;
  /** Stored 16-bit index taken as unsigned 32-bit: -1 is 4294967295. */
  modelIndex: number;
  /** [x, y, z]. */
  position: number[];
  /** Normalised quaternion [x, y, z, w]; turned about Y for interType 2. */
  rotation: number[];
  /** The stored scale for interType 3, else 1. */
  scale: number;
  children: SceneObject[];
}

export interface SceneMetadata {
  boundsMin: number[];
  boundsMax: number[];
  boundsSphere: number[];
  boundsSphereRadius: number;
  /** Always 135. */
  catalogOffset: number;
  /** The byte at 133; may exceed modelCatalog.length. */
  catalogCount: number;
  /** Unsigned 32-bit ids. */
  modelCatalog: number[];
  /** Length of the first record of the first placement run, 0 when none. */
  placementRecordLength: number;
  /** Offset of the first placement run, -1 when none. */
  placementStartOffset: number;
}

export interface PlacementBounds {
  min: number[];
  max: number[];
  sphere: number[];
  sphereRadius: number;
}

export interface ScenePlacement {
  offset: number;
  /** 69, 75 or 88. */
  recordLength: number;
  candidateId: number;
  /** 0 to 5. */
  visibilityCode: number;
  visibilityName: 'Grouping' | 'Floor' | 'Standard' | 'MapVFX' | 'Unknown';
  catalogIndex: number;
  /** Signed 32-bit, at least 1. */
  modelId: number;
  rawColor: number;
  bounds: PlacementBounds;
  position: number[];
  /** Normalised quaternion [x, y, z, w]. */
  rotation: number[];
  /** 1 for 69-byte records. */
  uniformScale: number;
  /** 0 for 69-byte records. */
  animationOffset: number;
  /** -1 below 88 bytes. */
  animColorId: number;
  animTextureTransformId: number;
  animTextureId: number;
  animUnknown: number;
  /** 0 below 88 bytes. */
  sourceBlending: number;
  destinationBlending: number;
  renderFlagA: number;
  renderFlagB: number;
  /** false below 88 bytes. */
  billboard: boolean;
}

export interface SceneData {
  /** Signed 32-bit: an id of 4294967295 is -1. */
  modelIds: number[];
  objects: SceneObject[];
  ambientColor: number[];
  bgColor: number[];
}

export interface SceneDataWithMetadata extends SceneData {
  metadata: SceneMetadata;
  /** Possibly empty. */
  placements: ScenePlacement[];
}

export interface SceneDebugNode {
  /** "0", "0/1", "0/1/0"... */
  treePath: string;
  depth: number;
  interType: number;
  modelIndex: number;
  /** modelIds[modelIndex] as signed, -1 when out of range. */
  modelId: number;
  /** 19, 69, 75 or 88. */
  objSize: number;
  /** 0 when the stored count is negative. */
  childCount: number;
  consumedBytes: number;
  /** [x, z, y]: the floats at +47, +55, +51. */
  rawPositionFile: number[];
  /** [x, y, z]. */
  positionThree: number[];
  rawQuatI16: number[];
  quatDecodedBeforeNormalize: number[];
  quatNormalized: number[];
  /** The bytes at +67..+70 for interTypes 2 and 3, else zeros. */
  extraOffset67: number[];
  /** The float at +67 for interTypes 2 and 3, else NaN. */
  extraAsFloat: number;
  extraMeaning: 'interType2Rotation' | 'interType3Scale' | 'none';
  computedRotation: number[];
  computedScale: number;
  children: SceneDebugNode[];
  /** Present only when raw bytes were asked for: the record's own bytes in lowercase hex. */
  rawBytesHex?: string;
}

export interface SceneDebugData {
  modelIds: number[];
  ambientColor: number[];
  bgColor: number[];
  objects: SceneDebugNode[];
  /** Nodes at every level. */
  totalObjects: number;
}

/** The object tree of a scene payload. Throws "GenericFailure" for payloads of 135 bytes or fewer, reads past the end and a negative model count. */
export function parseScene(data: Uint8Array): SceneData;
/** parseScene on a worker thread. */
export function parseSceneAsync(data: Uint8Array): Promise<SceneData>;
/** The object tree plus the metadata block and the placement records found by the scan. */
export function parseSceneWithMetadata(data: Uint8Array): SceneDataWithMetadata;
/** parseSceneWithMetadata on a worker thread. */
export function parseSceneWithMetadataAsync(data: Uint8Array): Promise<SceneDataWithMetadata>;
/** The metadata block alone (the tree is not read). Throws "GenericFailure" below 96 bytes. */
export function parseSceneMetadata(data: Uint8Array): SceneMetadata;
/** parseSceneMetadata on a worker thread. */
export function parseSceneMetadataAsync(data: Uint8Array): Promise<SceneMetadata>;
/** The debug view of the object tree; true adds rawBytesHex to every node. A non-boolean flag throws "BooleanExpected". */
export function parseSceneDebug(data: Uint8Array, includeRawBytes?: boolean | null): SceneDebugData;
/** parseSceneDebug on a worker thread. */
export function parseSceneDebugAsync(data: Uint8Array, includeRawBytes?: boolean | null): Promise<SceneDebugData>;

// collision
export interface CollisionGrid {
  /** Cells per row, 0 to 65535. */
  width: number;
  /** Rows, 0 to 65535. */
  height: number;
  /** Exactly width * height cell bytes, row by row. */
  grid: Buffer;
}

/** Decodes a collision grid payload. Throws an Error with code "GenericFailure" on a short payload. */
export function parseCollisionGrid(data: Uint8Array): CollisionGrid;
/** parseCollisionGrid on a worker thread. */
export function parseCollisionGridAsync(data: Uint8Array): Promise<CollisionGrid>;
/**
 * Renders a grid as width * height RGBA pixels (4 bytes each) with the fixed
 * collision palette; pixels past a short grid stay transparent black. Throws
 * "GenericFailure" for a grid longer than width * height, a pixel count above
 * 4294967295 or an image that cannot be allocated.
 */
export function collisionGridToRgba(width: number, height: number, grid: Uint8Array): Buffer;

// model
export interface ModelFaceGroup {
  /** -1 unless a mesh group assigns a texture to this face group. */
  textureId: number;
  /** Vertex indices, 0 to 65535. */
  indices: number[];
}

export interface ModelMeshGroup {
  /** The stored 32-bit id read as signed (0xFFFFFFFF is -1). */
  textureId: number;
  smooth: number;
  /** Index into faceGroups; out-of-range values are kept but assign nothing. */
  groupIndex: number;
}

export interface ModelAnimKey {
  time: number;
  /** [x, y, z] for position and scale keys, [x, y, z, w] for rotation keys. */
  values: number[];
}

export interface ModelMeshObject {
  position: [number, number, number];
  /** Unit quaternion [x, y, z, w]. */
  rotation: [number, number, number, number];
  scale: [number, number, number];
  groups: ModelMeshGroup[];
  animPos: ModelAnimKey[];
  animRot: ModelAnimKey[];
  animScale: ModelAnimKey[];
}

export interface ModelData {
  vertexCount: number;
  /** x, y, z per vertex. */
  positions: number[];
  /** u, v per vertex. */
  uvs: number[];
  /** x, y, z per vertex. */
  normals: number[];
  faceGroups: ModelFaceGroup[];
  meshObjects: ModelMeshObject[];
  uvScale: number;
  trailingWarnings: string[];
}

/** Decodes a model payload. Throws an Error with code "GenericFailure" on a malformed payload. */
export function parseModel(data: Uint8Array): ModelData;
/** parseModel on a worker thread. */
export function parseModelAsync(data: Uint8Array): Promise<ModelData>;

// texture
export interface TextureMeta {
  width: number;
  height: number;
  /** The stored format code, 0 to 255, not checked. */
  format: number;
}

export interface DecodedTexture {
  width: number;
  height: number;
  /** 0 GBAR4444, 1 ARGB1555, 2 BGRA8888, 3 and 4 Grayscale. */
  format: number;
  /** width * height * 4 bytes: red, green, blue, alpha per pixel. */
  rgba: Buffer;
}

/** Reads a texture header. Throws an Error with code "GenericFailure" for payloads under 8 bytes. */
export function parseTextureMeta(data: Uint8Array): TextureMeta;
/**
 * Decodes a texture to RGBA. Throws "GenericFailure" for a short header, an
 * unknown format code, truncated pixel data or an output that cannot be allocated.
 */
export function decodeTexture(data: Uint8Array): DecodedTexture;
/** decodeTexture on a worker thread. */
export function decodeTextureAsync(data: Uint8Array): Promise<DecodedTexture>;

// sequence
export interface ColorFrame {
  time: number;
  /** The stored 32-bit word, unsigned. */
  color: number;
}
export interface ColorSequence {
  frames: ColorFrame[];
}

export interface TextureFrame {
  time: number;
  textureId: number;
  /** Stored value / 256; a stored 0 gives 1.0. */
  scale: number;
}
export interface TextureSequence {
  frames: TextureFrame[];
}

export interface OffsetFrame {
  time: number;
  u: number;
  v: number;
}
export interface ScaleFrame {
  time: number;
  sx: number;
  sy: number;
  sz: number;
}
export interface TextureTransformSequence {
  offsetStreamEnd: number;
  scaleStreamOffset: number;
  offsetFrames: OffsetFrame[];
  /** Empty when the payload has no scale stream. */
  scaleFrames: ScaleFrame[];
}

export function parseColorSequenceSync(data: Uint8Array): ColorSequence;
export function parseColorSequenceAsync(data: Uint8Array): Promise<ColorSequence>;
export function parseTextureSequenceSync(data: Uint8Array): TextureSequence;
export function parseTextureSequenceAsync(data: Uint8Array): Promise<TextureSequence>;
export function parseTextureTransformSequenceSync(data: Uint8Array): TextureTransformSequence;
export function parseTextureTransformSequenceAsync(data: Uint8Array): Promise<TextureTransformSequence>;
