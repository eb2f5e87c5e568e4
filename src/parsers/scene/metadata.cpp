// The metadata block and the placement records. Nothing in the header says
// where placement records are or how long each is, so they are found by
// validating candidates at every position after the model catalog and keeping
// chains of at least three consecutive valid records.
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/le.h"
#include "core/try.h"
#include "parsers/scene/scene.h"
#include "parsers/scene/scene_reader.h"

namespace vk::scene {

const char* visibility_name(uint32_t code) {
  switch (code) {
    case 0: return "Grouping";
    case 1: return "Floor";
    case 2: return "Standard";
    case 3: return "MapVFX";
    case 4:
    case 5: return "Unknown";
    default: return nullptr;
  }
}

namespace {

std::array<double, 3> read_f32x3_at(const uint8_t* p) {
  return {static_cast<double>(load_f32le(p)), static_cast<double>(load_f32le(p + 4)),
          static_cast<double>(load_f32le(p + 8))};
}

bool all_finite(const std::array<double, 3>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool within_5000(const std::array<double, 3>& v) {
  return std::fabs(v[0]) <= 5000 && std::fabs(v[1]) <= 5000 && std::fabs(v[2]) <= 5000;
}

// The block for a payload of at least 96 bytes; bounds and sphere all lie
// below byte 95.
SceneMetadata read_metadata_block(std::span<const uint8_t> bytes) {
  SceneMetadata m;
  const uint8_t* b = bytes.data();
  m.bounds_min = read_f32x3_at(b + 31);
  m.bounds_max = read_f32x3_at(b + 43);
  m.bounds_sphere = read_f32x3_at(b + 79);
  m.bounds_sphere_radius = load_f32le(b + 91);
  if (bytes.size() >= 134) m.catalog_count = bytes[133];
  if (bytes.size() > SCENE_HEADER_SIZE) {
    // The count may promise more ids than the payload holds; only whole ids
    // that are present are read.
    size_t n = std::min<size_t>((bytes.size() - SCENE_HEADER_SIZE) / 4,
                                static_cast<size_t>(m.catalog_count));
    m.model_catalog.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      m.model_catalog.push_back(load_u32le(b + SCENE_HEADER_SIZE + 4 * i));
    }
  }
  return m;
}

// The three record lengths: the shared fields alone; with the uniform scale
// and the animation offset; with the animation ids and render fields too.
constexpr uint32_t kCoreRecord = PLACEMENT_RECORD_LENGTHS[0];
constexpr uint32_t kScaledRecord = PLACEMENT_RECORD_LENGTHS[1];
constexpr uint32_t kFullRecord = PLACEMENT_RECORD_LENGTHS[2];
static_assert(kCoreRecord < kScaledRecord && kScaledRecord < kFullRecord);

size_t scan_start(const SceneMetadata& m) {
  return SCENE_HEADER_SIZE + 4 * m.model_catalog.size();
}

// What the checks shared by every record length decode from the first
// kCoreRecord bytes of a candidate.
struct CandidateCore {
  uint32_t visibility_code;
  uint32_t catalog_index;
  int32_t model_id;
  PlacementBounds bounds;
  std::array<double, 3> position;
  std::array<double, 4> quat;
  double quat_length;
};

// The checks every record length shares, in this order: a known visibility
// code; a catalog index inside the catalog, naming a model id of 1 or more;
// finite bounds with min <= max on each axis; a finite sphere centre and a
// finite, non-negative radius; bounds, centre and radius within 5000; the
// centre inside the bounds; a finite position within the bounds widened by
// a margin; a quaternion of length 0.01 to 1.5. The fit in the payload and
// the uniform scale are checked elsewhere. `p` points at kCoreRecord readable
// bytes; the catalog is not empty.
bool check_core(const uint8_t* p, std::span<const uint32_t> catalog, CandidateCore& c) {
  c.visibility_code = p[2];
  if (c.visibility_code > 5) return false;
  c.catalog_index = load_u16le(p + 3);
  if (c.catalog_index >= catalog.size()) return false;
  c.model_id = static_cast<int32_t>(catalog[c.catalog_index]);
  if (c.model_id < 1) return false;

  PlacementBounds& bd = c.bounds;
  bd.min = read_f32x3_at(p + 9);
  bd.max = read_f32x3_at(p + 21);
  if (!all_finite(bd.min) || !all_finite(bd.max)) return false;
  for (size_t a = 0; a < 3; ++a) {
    if (!(bd.min[a] <= bd.max[a])) return false;
  }
  bd.sphere = read_f32x3_at(p + 33);
  if (!all_finite(bd.sphere)) return false;
  bd.sphere_radius = load_f32le(p + 45);
  // -0.0 compares equal to zero and passes.
  if (!std::isfinite(bd.sphere_radius) || bd.sphere_radius < 0) return false;
  if (!within_5000(bd.min) || !within_5000(bd.max) || !within_5000(bd.sphere) ||
      !(std::fabs(bd.sphere_radius) <= 5000)) {
    return false;
  }
  for (size_t a = 0; a < 3; ++a) {
    if (!(bd.min[a] <= bd.sphere[a] && bd.sphere[a] <= bd.max[a])) return false;
  }

  c.position = read_f32x3_at(p + 49);
  if (!all_finite(c.position)) return false;
  for (size_t a = 0; a < 3; ++a) {
    // A flat box still allows a margin of 1.0 around it.
    double margin = std::max((bd.max[a] - bd.min[a]) * 0.75, 1.0);
    if (!(bd.min[a] - margin <= c.position[a] && c.position[a] <= bd.max[a] + margin)) return false;
  }

  for (size_t i = 0; i < 4; ++i) c.quat[i] = load_i16le(p + 61 + 2 * i) / 32767.0;
  const auto& q = c.quat;
  c.quat_length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  return c.quat_length >= 0.01 && c.quat_length <= 1.5;
}

// The uniform scale check, for records of kScaledRecord bytes or more: a
// finite scale above 0.0001 and at most 100.
bool scale_ok(const uint8_t* p) {
  double s = load_f32le(p + 69);
  return std::isfinite(s) && s <= 100 && s > 0.0001;
}

// Which of the three lengths hold a record at p, as a bit set (bit i for
// PLACEMENT_RECORD_LENGTHS[i]). The longer readings extend the shortest one,
// so its checks are run once for all three; both longer ones add the scale
// check, and each needs the room for its own length.
unsigned valid_lengths(std::span<const uint8_t> bytes, size_t p, std::span<const uint32_t> catalog) {
  if (catalog.empty() || p > bytes.size() || bytes.size() - p < kCoreRecord) return 0;
  const uint8_t* q = bytes.data() + p;
  CandidateCore core;
  if (!check_core(q, catalog, core)) return 0;
  const size_t room = bytes.size() - p;
  unsigned valid = 1;
  if (room < kScaledRecord || !scale_ok(q)) return valid;
  for (size_t i = 1; i < PLACEMENT_RECORD_LENGTHS.size(); ++i) {
    if (room >= PLACEMENT_RECORD_LENGTHS[i]) valid |= 1u << i;
  }
  return valid;
}

}  // namespace

std::optional<ScenePlacement> read_placement_candidate(std::span<const uint8_t> bytes,
                                                       size_t offset, uint32_t len,
                                                       std::span<const uint32_t> catalog) {
  if (offset > bytes.size() || len > bytes.size() - offset || catalog.empty()) return std::nullopt;
  if (len < kCoreRecord) return std::nullopt;
  const uint8_t* p = bytes.data() + offset;
  CandidateCore core;
  if (!check_core(p, catalog, core)) return std::nullopt;

  ScenePlacement r;
  if (len >= kScaledRecord) {
    if (!scale_ok(p)) return std::nullopt;
    r.uniform_scale = load_f32le(p + 69);
    r.animation_offset = load_u16le(p + 73);
  }
  if (len == kFullRecord) {
    r.anim_color_id = load_i16le(p + 75);
    r.anim_texture_transform_id = load_i16le(p + 77);
    r.anim_texture_id = load_i16le(p + 79);
    r.anim_unknown = load_i16le(p + 81);
    r.source_blending = p[83];
    r.destination_blending = p[84];
    r.render_flag_a = p[85];
    r.render_flag_b = p[86];
    r.billboard = p[87] != 0;
  }
  r.offset = static_cast<int32_t>(offset);
  r.record_length = static_cast<int32_t>(len);
  r.candidate_id = load_u16le(p);
  r.visibility_code = core.visibility_code;
  r.visibility_name = visibility_name(core.visibility_code);
  r.catalog_index = core.catalog_index;
  r.model_id = core.model_id;
  r.raw_color = load_u32le(p + 5);
  r.bounds = core.bounds;
  r.position = core.position;
  for (size_t i = 0; i < 4; ++i) r.rotation[i] = core.quat[i] / core.quat_length;
  return r;
}

namespace {

// The scan; without `collect` only the first run's start and length are
// kept, for callers that drop the records anyway.
PlacementScan scan(std::span<const uint8_t> bytes, size_t start, std::span<const uint32_t> catalog,
                   bool collect) {
  PlacementScan out;
  const size_t length = bytes.size();
  // Positions run from start to limit, both included.
  if (length < kCoreRecord) return out;
  const size_t limit = length - kCoreRecord;
  if (start >= limit) return out;

  // score[p - start]: the number of records in the longest chain of
  // consecutive valid records that starts at p (0 when p holds none).
  // Filled from the end so every chain's tail is known when its head is.
  std::vector<uint32_t> score(limit - start + 1, 0);
  auto score_at = [&](size_t p) -> uint32_t { return score[p - start]; };
  // The value of choosing a record of length L at p.
  auto follow = [&](size_t p, uint32_t L) -> uint32_t {
    return p + L <= limit ? score_at(p + L) + 1 : 1;
  };
  bool any = false;
  for (size_t p = limit + 1; p-- > start;) {
    unsigned valid = valid_lengths(bytes, p, catalog);
    uint32_t best = 0;
    for (size_t i = 0; i < PLACEMENT_RECORD_LENGTHS.size(); ++i) {
      if (valid & (1u << i)) best = std::max(best, follow(p, PLACEMENT_RECORD_LENGTHS[i]));
    }
    score[p - start] = best;
    any = any || best != 0;
  }
  if (!any) return out;

  size_t d = start;
  while (d <= limit) {
    // The next position that starts a chain of three or more.
    size_t first = d;
    while (first <= limit && score_at(first) < 3) ++first;
    if (first > limit) break;

    // The best chain start within 64 bytes of it; ties go to the later one.
    size_t window_end = std::min(first + 64, limit);
    size_t s = first;
    for (size_t p = first; p <= window_end; ++p) {
      if (score_at(p) >= score_at(s)) s = p;
    }

    // Walk the chain, at each record taking the length that continues it
    // furthest; equal values keep the shorter length.
    size_t k = s;
    size_t run_length = 0;
    uint32_t first_length = 0;
    while (k <= limit) {
      unsigned valid = valid_lengths(bytes, k, catalog);
      if (valid == 0) break;
      uint32_t chosen = 0;
      uint32_t chosen_value = 0;
      for (size_t i = 0; i < PLACEMENT_RECORD_LENGTHS.size(); ++i) {
        if (!(valid & (1u << i))) continue;
        uint32_t L = PLACEMENT_RECORD_LENGTHS[i];
        uint32_t value = follow(k, L);
        if (chosen == 0 || value > chosen_value) {
          chosen = L;
          chosen_value = value;
        }
      }
      if (collect) {
        // valid_lengths and read_placement_candidate apply the same checks.
        std::optional<ScenePlacement> rec = read_placement_candidate(bytes, k, chosen, catalog);
        if (!rec) break;
        out.placements.push_back(std::move(*rec));
      }
      if (run_length++ == 0) first_length = chosen;
      k += chosen;
    }
    if (run_length > 0 && out.start_offset == -1) {
      out.start_offset = static_cast<int32_t>(s);
      out.record_length = static_cast<int32_t>(first_length);
    }
    d = std::max(k + 1, s + 1);
  }
  return out;
}

}  // namespace

PlacementScan scan_placements(std::span<const uint8_t> bytes, size_t start,
                              std::span<const uint32_t> catalog) {
  return scan(bytes, start, catalog, true);
}

std::expected<SceneData, std::string> read_scene_with_metadata(std::span<const uint8_t> bytes) {
  return with_memory_guard(bytes.size(), [&]() -> std::expected<SceneData, std::string> {
    VK_TRY(SceneData d, read_scene(bytes));
    SceneMetadata m = read_metadata_block(bytes);
    PlacementScan scan = scan_placements(bytes, scan_start(m), m.model_catalog);
    m.placement_record_length = scan.record_length;
    m.placement_start_offset = scan.start_offset;
    d.metadata = std::move(m);
    d.placements = std::move(scan.placements);
    return d;
  });
}

std::expected<SceneMetadata, std::string> read_scene_metadata(std::span<const uint8_t> bytes) {
  if (bytes.size() < 96) {
    return std::unexpected("VKtu payload too short for metadata (" + std::to_string(bytes.size()) +
                           " bytes)");
  }
  return with_memory_guard(bytes.size(), [&]() -> std::expected<SceneMetadata, std::string> {
    SceneMetadata m = read_metadata_block(bytes);
    PlacementScan summary = scan(bytes, scan_start(m), m.model_catalog, false);
    m.placement_record_length = summary.record_length;
    m.placement_start_offset = summary.start_offset;
    return m;
  });
}

}  // namespace vk::scene
