// The pure codecs alone, without the JavaScript boundary:
//   cmake -S . -B build-bench -DVESKKIT_BENCH=ON -DVESKKIT_ADDON=OFF -DVESKKIT_TESTS=OFF
//   cmake --build build-bench --target codecs_bench && build-bench/codecs_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/digest.h"
#include "parsers/collision/collision.h"
#include "parsers/texture/texture.h"

namespace {

// A fixed seed makes mt19937 give the same bytes on each run, so timings compare like with like;
// each 32-bit draw keeps only its low byte.
std::vector<uint8_t> noise(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Eight header bytes come first, with width and height little-endian (2048 is stored as 00 08),
// then the pixels.
std::vector<uint8_t> texture_payload(uint16_t w, uint16_t h, uint8_t format, size_t bytes_per_pixel) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                              static_cast<uint8_t>(h >> 8), format, 0, 0, 0};
  // Widening w first keeps the product out of int, which 65535 * 65535 would overflow.
  auto px = noise(size_t{w} * h * bytes_per_pixel, format);
  out.insert(out.end(), px.begin(), px.end());
  return out;
}

void BM_DecodeTexture(benchmark::State& state) {
  // Indexed by format, so the DenseRange below must stay within this table.
  static const size_t kBpp[] = {2, 2, 4, 1};
  auto format = static_cast<uint8_t>(state.range(0));
  auto payload = texture_payload(2048, 2048, format, kBpp[format]);
  for (auto _ : state) {
    auto tex = vk::texture::decode_texture_rgba(payload);
    benchmark::DoNotOptimize(tex);
  }
  // Counts RGBA output, 16 MiB per iteration, so formats of different input width share one scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048 * 2048 * 4);
}
BENCHMARK(BM_DecodeTexture)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Inflate(benchmark::State& state) {
  std::vector<uint8_t> src(static_cast<size_t>(state.range(0)));
  // Each 16-byte block is a run of eight equal bytes, then eight mixed ones: i = 16 to 23 give 1,
  // i = 24 gives 168 & 15 = 8.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>((i % 16 < 8) ? (i >> 4) : (i * 7) & 15);
  uLongf len = compressBound(src.size());
  std::vector<uint8_t> z(len);
  compress2(z.data(), &len, src.data(), src.size(), 6);
  // compress2 replaced the capacity in len with the real stream size; this drops the unused tail.
  z.resize(len);
  for (auto _ : state) {
    auto out = vk::inflate_bytes(z);
    benchmark::DoNotOptimize(out);
  }
  // The rate is in inflated bytes, not compressed ones.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Inflate)->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);

void BM_Sha256(benchmark::State& state) {
  auto data = noise(static_cast<size_t>(state.range(0)), 3);
  for (auto _ : state) benchmark::DoNotOptimize(vk::sha256_hex_of(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256)->Arg(1 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_CollisionToRgba(benchmark::State& state) {
  auto grid = noise(1024 * 1024, 9);
  // Folds the noise into cell values 0 to 23, so 200 becomes 8.
  for (auto& c : grid) c %= 24;
  for (auto _ : state) {
    auto img = vk::collision::collision_grid_to_rgba(1024, 1024, grid);
    benchmark::DoNotOptimize(img);
  }
}
BENCHMARK(BM_CollisionToRgba)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
