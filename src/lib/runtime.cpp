#include "lib/runtime.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VK_SPIN_PAUSE() _mm_pause()
#else
#include <thread>
#define VK_SPIN_PAUSE() std::this_thread::yield()
#endif

namespace vk::rt {

namespace {

// The only mutable global of the runtime.
constinit std::atomic<uint64_t> g_next_task_number{1};

}  // namespace

uint64_t next_task_number() {
  uint64_t n = g_next_task_number.fetch_add(1, std::memory_order_relaxed);
  // Only one caller can see the wrap to 0; it simply takes the next value.
  if (n == 0) n = g_next_task_number.fetch_add(1, std::memory_order_relaxed);
  return n;
}

void set_next_task_number_for_testing(uint64_t v) {
  g_next_task_number.store(v, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Panic message quoting

namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

// Code points written as \u{...}: grapheme extenders, and everything that is
// not printable: control (Cc), format (Cf), surrogate (Cs), private use (Co),
// unassigned (Cn), line and paragraph separators (Zl, Zp) and the space
// separators (Zs) other than the space itself. Generated from the Unicode 14
// character database; sorted, disjoint, not adjacent.
constexpr CodeRange kEscaped[] = {
    {0x0, 0x1F}, {0x7F, 0xA0}, {0xAD, 0xAD}, {0x300, 0x36F}, {0x378, 0x379}, {0x380, 0x383},
    {0x38B, 0x38B}, {0x38D, 0x38D}, {0x3A2, 0x3A2}, {0x483, 0x489}, {0x530, 0x530},
    {0x557, 0x558}, {0x58B, 0x58C}, {0x590, 0x5BD}, {0x5BF, 0x5BF}, {0x5C1, 0x5C2},
    {0x5C4, 0x5C5}, {0x5C7, 0x5CF}, {0x5EB, 0x5EE}, {0x5F5, 0x605}, {0x610, 0x61A},
    {0x61C, 0x61C}, {0x64B, 0x65F}, {0x670, 0x670}, {0x6D6, 0x6DD}, {0x6DF, 0x6E4},
    {0x6E7, 0x6E8}, {0x6EA, 0x6ED}, {0x70E, 0x70F}, {0x711, 0x711}, {0x730, 0x74C},
    {0x7A6, 0x7B0}, {0x7B2, 0x7BF}, {0x7EB, 0x7F3}, {0x7FB, 0x7FD}, {0x816, 0x819},
    {0x81B, 0x823}, {0x825, 0x827}, {0x829, 0x82F}, {0x83F, 0x83F}, {0x859, 0x85D},
    {0x85F, 0x85F}, {0x86B, 0x86F}, {0x88F, 0x89F}, {0x8CA, 0x902}, {0x93A, 0x93A},
    {0x93C, 0x93C}, {0x941, 0x948}, {0x94D, 0x94D}, {0x951, 0x957}, {0x962, 0x963},
    {0x981, 0x981}, {0x984, 0x984}, {0x98D, 0x98E}, {0x991, 0x992}, {0x9A9, 0x9A9},
    {0x9B1, 0x9B1}, {0x9B3, 0x9B5}, {0x9BA, 0x9BC}, {0x9BE, 0x9BE}, {0x9C1, 0x9C6},
    {0x9C9, 0x9CA}, {0x9CD, 0x9CD}, {0x9CF, 0x9DB}, {0x9DE, 0x9DE}, {0x9E2, 0x9E5},
    {0x9FE, 0xA02}, {0xA04, 0xA04}, {0xA0B, 0xA0E}, {0xA11, 0xA12}, {0xA29, 0xA29},
    {0xA31, 0xA31}, {0xA34, 0xA34}, {0xA37, 0xA37}, {0xA3A, 0xA3D}, {0xA41, 0xA58},
    {0xA5D, 0xA5D}, {0xA5F, 0xA65}, {0xA70, 0xA71}, {0xA75, 0xA75}, {0xA77, 0xA82},
    {0xA84, 0xA84}, {0xA8E, 0xA8E}, {0xA92, 0xA92}, {0xAA9, 0xAA9}, {0xAB1, 0xAB1},
    {0xAB4, 0xAB4}, {0xABA, 0xABC}, {0xAC1, 0xAC8}, {0xACA, 0xACA}, {0xACD, 0xACF},
    {0xAD1, 0xADF}, {0xAE2, 0xAE5}, {0xAF2, 0xAF8}, {0xAFA, 0xB01}, {0xB04, 0xB04},
    {0xB0D, 0xB0E}, {0xB11, 0xB12}, {0xB29, 0xB29}, {0xB31, 0xB31}, {0xB34, 0xB34},
    {0xB3A, 0xB3C}, {0xB3E, 0xB3F}, {0xB41, 0xB46}, {0xB49, 0xB4A}, {0xB4D, 0xB5B},
    {0xB5E, 0xB5E}, {0xB62, 0xB65}, {0xB78, 0xB82}, {0xB84, 0xB84}, {0xB8B, 0xB8D},
    {0xB91, 0xB91}, {0xB96, 0xB98}, {0xB9B, 0xB9B}, {0xB9D, 0xB9D}, {0xBA0, 0xBA2},
    {0xBA5, 0xBA7}, {0xBAB, 0xBAD}, {0xBBA, 0xBBE}, {0xBC0, 0xBC0}, {0xBC3, 0xBC5},
    {0xBC9, 0xBC9}, {0xBCD, 0xBCF}, {0xBD1, 0xBE5}, {0xBFB, 0xC00}, {0xC04, 0xC04},
    {0xC0D, 0xC0D}, {0xC11, 0xC11}, {0xC29, 0xC29}, {0xC3A, 0xC3C}, {0xC3E, 0xC40},
    {0xC45, 0xC57}, {0xC5B, 0xC5C}, {0xC5E, 0xC5F}, {0xC62, 0xC65}, {0xC70, 0xC76},
    {0xC81, 0xC81}, {0xC8D, 0xC8D}, {0xC91, 0xC91}, {0xCA9, 0xCA9}, {0xCB4, 0xCB4},
    {0xCBA, 0xCBC}, {0xCBF, 0xCBF}, {0xCC2, 0xCC2}, {0xCC5, 0xCC6}, {0xCC9, 0xCC9},
    {0xCCC, 0xCDC}, {0xCDF, 0xCDF}, {0xCE2, 0xCE5}, {0xCF0, 0xCF0}, {0xCF3, 0xD01},
    {0xD0D, 0xD0D}, {0xD11, 0xD11}, {0xD3B, 0xD3C}, {0xD3E, 0xD3E}, {0xD41, 0xD45},
    {0xD49, 0xD49}, {0xD4D, 0xD4D}, {0xD50, 0xD53}, {0xD57, 0xD57}, {0xD62, 0xD65},
    {0xD80, 0xD81}, {0xD84, 0xD84}, {0xD97, 0xD99}, {0xDB2, 0xDB2}, {0xDBC, 0xDBC},
    {0xDBE, 0xDBF}, {0xDC7, 0xDCF}, {0xDD2, 0xDD7}, {0xDDF, 0xDE5}, {0xDF0, 0xDF1},
    {0xDF5, 0xE00}, {0xE31, 0xE31}, {0xE34, 0xE3E}, {0xE47, 0xE4E}, {0xE5C, 0xE80},
    {0xE83, 0xE83}, {0xE85, 0xE85}, {0xE8B, 0xE8B}, {0xEA4, 0xEA4}, {0xEA6, 0xEA6},
    {0xEB1, 0xEB1}, {0xEB4, 0xEBC}, {0xEBE, 0xEBF}, {0xEC5, 0xEC5}, {0xEC7, 0xECF},
    {0xEDA, 0xEDB}, {0xEE0, 0xEFF}, {0xF18, 0xF19}, {0xF35, 0xF35}, {0xF37, 0xF37},
    {0xF39, 0xF39}, {0xF48, 0xF48}, {0xF6D, 0xF7E}, {0xF80, 0xF84}, {0xF86, 0xF87},
    {0xF8D, 0xFBD}, {0xFC6, 0xFC6}, {0xFCD, 0xFCD}, {0xFDB, 0xFFF}, {0x102D, 0x1030},
    {0x1032, 0x1037}, {0x1039, 0x103A}, {0x103D, 0x103E}, {0x1058, 0x1059}, {0x105E, 0x1060},
    {0x1071, 0x1074}, {0x1082, 0x1082}, {0x1085, 0x1086}, {0x108D, 0x108D}, {0x109D, 0x109D},
    {0x10C6, 0x10C6}, {0x10C8, 0x10CC}, {0x10CE, 0x10CF}, {0x1249, 0x1249}, {0x124E, 0x124F},
    {0x1257, 0x1257}, {0x1259, 0x1259}, {0x125E, 0x125F}, {0x1289, 0x1289}, {0x128E, 0x128F},
    {0x12B1, 0x12B1}, {0x12B6, 0x12B7}, {0x12BF, 0x12BF}, {0x12C1, 0x12C1}, {0x12C6, 0x12C7},
    {0x12D7, 0x12D7}, {0x1311, 0x1311}, {0x1316, 0x1317}, {0x135B, 0x135F}, {0x137D, 0x137F},
    {0x139A, 0x139F}, {0x13F6, 0x13F7}, {0x13FE, 0x13FF}, {0x1680, 0x1680}, {0x169D, 0x169F},
    {0x16F9, 0x16FF}, {0x1712, 0x1714}, {0x1716, 0x171E}, {0x1732, 0x1733}, {0x1737, 0x173F},
    {0x1752, 0x175F}, {0x176D, 0x176D}, {0x1771, 0x177F}, {0x17B4, 0x17B5}, {0x17B7, 0x17BD},
    {0x17C6, 0x17C6}, {0x17C9, 0x17D3}, {0x17DD, 0x17DF}, {0x17EA, 0x17EF}, {0x17FA, 0x17FF},
    {0x180B, 0x180F}, {0x181A, 0x181F}, {0x1879, 0x187F}, {0x1885, 0x1886}, {0x18A9, 0x18A9},
    {0x18AB, 0x18AF}, {0x18F6, 0x18FF}, {0x191F, 0x1922}, {0x1927, 0x1928}, {0x192C, 0x192F},
    {0x1932, 0x1932}, {0x1939, 0x193F}, {0x1941, 0x1943}, {0x196E, 0x196F}, {0x1975, 0x197F},
    {0x19AC, 0x19AF}, {0x19CA, 0x19CF}, {0x19DB, 0x19DD}, {0x1A17, 0x1A18}, {0x1A1B, 0x1A1D},
    {0x1A56, 0x1A56}, {0x1A58, 0x1A60}, {0x1A62, 0x1A62}, {0x1A65, 0x1A6C}, {0x1A73, 0x1A7F},
    {0x1A8A, 0x1A8F}, {0x1A9A, 0x1A9F}, {0x1AAE, 0x1B03}, {0x1B34, 0x1B3A}, {0x1B3C, 0x1B3C},
    {0x1B42, 0x1B42}, {0x1B4D, 0x1B4F}, {0x1B6B, 0x1B73}, {0x1B7F, 0x1B81}, {0x1BA2, 0x1BA5},
    {0x1BA8, 0x1BA9}, {0x1BAB, 0x1BAD}, {0x1BE6, 0x1BE6}, {0x1BE8, 0x1BE9}, {0x1BED, 0x1BED},
    {0x1BEF, 0x1BF1}, {0x1BF4, 0x1BFB}, {0x1C2C, 0x1C33}, {0x1C36, 0x1C3A}, {0x1C4A, 0x1C4C},
    {0x1C89, 0x1C8F}, {0x1CBB, 0x1CBC}, {0x1CC8, 0x1CD2}, {0x1CD4, 0x1CE0}, {0x1CE2, 0x1CE8},
    {0x1CED, 0x1CED}, {0x1CF4, 0x1CF4}, {0x1CF8, 0x1CF9}, {0x1CFB, 0x1CFF}, {0x1DC0, 0x1DFF},
    {0x1F16, 0x1F17}, {0x1F1E, 0x1F1F}, {0x1F46, 0x1F47}, {0x1F4E, 0x1F4F}, {0x1F58, 0x1F58},
    {0x1F5A, 0x1F5A}, {0x1F5C, 0x1F5C}, {0x1F5E, 0x1F5E}, {0x1F7E, 0x1F7F}, {0x1FB5, 0x1FB5},
    {0x1FC5, 0x1FC5}, {0x1FD4, 0x1FD5}, {0x1FDC, 0x1FDC}, {0x1FF0, 0x1FF1}, {0x1FF5, 0x1FF5},
    {0x1FFF, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x2072, 0x2073}, {0x208F, 0x208F},
    {0x209D, 0x209F}, {0x20C1, 0x20FF}, {0x218C, 0x218F}, {0x2427, 0x243F}, {0x244B, 0x245F},
    {0x2B74, 0x2B75}, {0x2B96, 0x2B96}, {0x2CEF, 0x2CF1}, {0x2CF4, 0x2CF8}, {0x2D26, 0x2D26},
    {0x2D28, 0x2D2C}, {0x2D2E, 0x2D2F}, {0x2D68, 0x2D6E}, {0x2D71, 0x2D7F}, {0x2D97, 0x2D9F},
    {0x2DA7, 0x2DA7}, {0x2DAF, 0x2DAF}, {0x2DB7, 0x2DB7}, {0x2DBF, 0x2DBF}, {0x2DC7, 0x2DC7},
    {0x2DCF, 0x2DCF}, {0x2DD7, 0x2DD7}, {0x2DDF, 0x2DFF}, {0x2E5E, 0x2E7F}, {0x2E9A, 0x2E9A},
    {0x2EF4, 0x2EFF}, {0x2FD6, 0x2FEF}, {0x2FFC, 0x3000}, {0x302A, 0x302F}, {0x3040, 0x3040},
    {0x3097, 0x309A}, {0x3100, 0x3104}, {0x3130, 0x3130}, {0x318F, 0x318F}, {0x31E4, 0x31EF},
    {0x321F, 0x321F}, {0xA48D, 0xA48F}, {0xA4C7, 0xA4CF}, {0xA62C, 0xA63F}, {0xA66F, 0xA672},
    {0xA674, 0xA67D}, {0xA69E, 0xA69F}, {0xA6F0, 0xA6F1}, {0xA6F8, 0xA6FF}, {0xA7CB, 0xA7CF},
    {0xA7D2, 0xA7D2}, {0xA7D4, 0xA7D4}, {0xA7DA, 0xA7F1}, {0xA802, 0xA802}, {0xA806, 0xA806},
    {0xA80B, 0xA80B}, {0xA825, 0xA826}, {0xA82C, 0xA82F}, {0xA83A, 0xA83F}, {0xA878, 0xA87F},
    {0xA8C4, 0xA8CD}, {0xA8DA, 0xA8F1}, {0xA8FF, 0xA8FF}, {0xA926, 0xA92D}, {0xA947, 0xA951},
    {0xA954, 0xA95E}, {0xA97D, 0xA982}, {0xA9B3, 0xA9B3}, {0xA9B6, 0xA9B9}, {0xA9BC, 0xA9BD},
    {0xA9CE, 0xA9CE}, {0xA9DA, 0xA9DD}, {0xA9E5, 0xA9E5}, {0xA9FF, 0xA9FF}, {0xAA29, 0xAA2E},
    {0xAA31, 0xAA32}, {0xAA35, 0xAA3F}, {0xAA43, 0xAA43}, {0xAA4C, 0xAA4C}, {0xAA4E, 0xAA4F},
    {0xAA5A, 0xAA5B}, {0xAA7C, 0xAA7C}, {0xAAB0, 0xAAB0}, {0xAAB2, 0xAAB4}, {0xAAB7, 0xAAB8},
    {0xAABE, 0xAABF}, {0xAAC1, 0xAAC1}, {0xAAC3, 0xAADA}, {0xAAEC, 0xAAED}, {0xAAF6, 0xAB00},
    {0xAB07, 0xAB08}, {0xAB0F, 0xAB10}, {0xAB17, 0xAB1F}, {0xAB27, 0xAB27}, {0xAB2F, 0xAB2F},
    {0xAB6C, 0xAB6F}, {0xABE5, 0xABE5}, {0xABE8, 0xABE8}, {0xABED, 0xABEF}, {0xABFA, 0xABFF},
    {0xD7A4, 0xD7AF}, {0xD7C7, 0xD7CA}, {0xD7FC, 0xF8FF}, {0xFA6E, 0xFA6F}, {0xFADA, 0xFAFF},
    {0xFB07, 0xFB12}, {0xFB18, 0xFB1C}, {0xFB1E, 0xFB1E}, {0xFB37, 0xFB37}, {0xFB3D, 0xFB3D},
    {0xFB3F, 0xFB3F}, {0xFB42, 0xFB42}, {0xFB45, 0xFB45}, {0xFBC3, 0xFBD2}, {0xFD90, 0xFD91},
    {0xFDC8, 0xFDCE}, {0xFDD0, 0xFDEF}, {0xFE00, 0xFE0F}, {0xFE1A, 0xFE2F}, {0xFE53, 0xFE53},
    {0xFE67, 0xFE67}, {0xFE6C, 0xFE6F}, {0xFE75, 0xFE75}, {0xFEFD, 0xFF00}, {0xFF9E, 0xFF9F},
    {0xFFBF, 0xFFC1}, {0xFFC8, 0xFFC9}, {0xFFD0, 0xFFD1}, {0xFFD8, 0xFFD9}, {0xFFDD, 0xFFDF},
    {0xFFE7, 0xFFE7}, {0xFFEF, 0xFFFB}, {0xFFFE, 0xFFFF}, {0x1000C, 0x1000C}, {0x10027, 0x10027},
    {0x1003B, 0x1003B}, {0x1003E, 0x1003E}, {0x1004E, 0x1004F}, {0x1005E, 0x1007F},
    {0x100FB, 0x100FF}, {0x10103, 0x10106}, {0x10134, 0x10136}, {0x1018F, 0x1018F},
    {0x1019D, 0x1019F}, {0x101A1, 0x101CF}, {0x101FD, 0x1027F}, {0x1029D, 0x1029F},
    {0x102D1, 0x102E0}, {0x102FC, 0x102FF}, {0x10324, 0x1032C}, {0x1034B, 0x1034F},
    {0x10376, 0x1037F}, {0x1039E, 0x1039E}, {0x103C4, 0x103C7}, {0x103D6, 0x103FF},
    {0x1049E, 0x1049F}, {0x104AA, 0x104AF}, {0x104D4, 0x104D7}, {0x104FC, 0x104FF},
    {0x10528, 0x1052F}, {0x10564, 0x1056E}, {0x1057B, 0x1057B}, {0x1058B, 0x1058B},
    {0x10593, 0x10593}, {0x10596, 0x10596}, {0x105A2, 0x105A2}, {0x105B2, 0x105B2},
    {0x105BA, 0x105BA}, {0x105BD, 0x105FF}, {0x10737, 0x1073F}, {0x10756, 0x1075F},
    {0x10768, 0x1077F}, {0x10786, 0x10786}, {0x107B1, 0x107B1}, {0x107BB, 0x107FF},
    {0x10806, 0x10807}, {0x10809, 0x10809}, {0x10836, 0x10836}, {0x10839, 0x1083B},
    {0x1083D, 0x1083E}, {0x10856, 0x10856}, {0x1089F, 0x108A6}, {0x108B0, 0x108DF},
    {0x108F3, 0x108F3}, {0x108F6, 0x108FA}, {0x1091C, 0x1091E}, {0x1093A, 0x1093E},
    {0x10940, 0x1097F}, {0x109B8, 0x109BB}, {0x109D0, 0x109D1}, {0x10A01, 0x10A0F},
    {0x10A14, 0x10A14}, {0x10A18, 0x10A18}, {0x10A36, 0x10A3F}, {0x10A49, 0x10A4F},
    {0x10A59, 0x10A5F}, {0x10AA0, 0x10ABF}, {0x10AE5, 0x10AEA}, {0x10AF7, 0x10AFF},
    {0x10B36, 0x10B38}, {0x10B56, 0x10B57}, {0x10B73, 0x10B77}, {0x10B92, 0x10B98},
    {0x10B9D, 0x10BA8}, {0x10BB0, 0x10BFF}, {0x10C49, 0x10C7F}, {0x10CB3, 0x10CBF},
    {0x10CF3, 0x10CF9}, {0x10D24, 0x10D2F}, {0x10D3A, 0x10E5F}, {0x10E7F, 0x10E7F},
    {0x10EAA, 0x10EAC}, {0x10EAE, 0x10EAF}, {0x10EB2, 0x10EFF}, {0x10F28, 0x10F2F},
    {0x10F46, 0x10F50}, {0x10F5A, 0x10F6F}, {0x10F82, 0x10F85}, {0x10F8A, 0x10FAF},
    {0x10FCC, 0x10FDF}, {0x10FF7, 0x10FFF}, {0x11001, 0x11001}, {0x11038, 0x11046},
    {0x1104E, 0x11051}, {0x11070, 0x11070}, {0x11073, 0x11074}, {0x11076, 0x11081},
    {0x110B3, 0x110B6}, {0x110B9, 0x110BA}, {0x110BD, 0x110BD}, {0x110C2, 0x110CF},
    {0x110E9, 0x110EF}, {0x110FA, 0x11102}, {0x11127, 0x1112B}, {0x1112D, 0x11135},
    {0x11148, 0x1114F}, {0x11173, 0x11173}, {0x11177, 0x11181}, {0x111B6, 0x111BE},
    {0x111C9, 0x111CC}, {0x111CF, 0x111CF}, {0x111E0, 0x111E0}, {0x111F5, 0x111FF},
    {0x11212, 0x11212}, {0x1122F, 0x11231}, {0x11234, 0x11234}, {0x11236, 0x11237},
    {0x1123E, 0x1127F}, {0x11287, 0x11287}, {0x11289, 0x11289}, {0x1128E, 0x1128E},
    {0x1129E, 0x1129E}, {0x112AA, 0x112AF}, {0x112DF, 0x112DF}, {0x112E3, 0x112EF},
    {0x112FA, 0x11301}, {0x11304, 0x11304}, {0x1130D, 0x1130E}, {0x11311, 0x11312},
    {0x11329, 0x11329}, {0x11331, 0x11331}, {0x11334, 0x11334}, {0x1133A, 0x1133C},
    {0x1133E, 0x1133E}, {0x11340, 0x11340}, {0x11345, 0x11346}, {0x11349, 0x1134A},
    {0x1134E, 0x1134F}, {0x11351, 0x1135C}, {0x11364, 0x113FF}, {0x11438, 0x1143F},
    {0x11442, 0x11444}, {0x11446, 0x11446}, {0x1145C, 0x1145C}, {0x1145E, 0x1145E},
    {0x11462, 0x1147F}, {0x114B0, 0x114B0}, {0x114B3, 0x114B8}, {0x114BA, 0x114BA},
    {0x114BD, 0x114BD}, {0x114BF, 0x114C0}, {0x114C2, 0x114C3}, {0x114C8, 0x114CF},
    {0x114DA, 0x1157F}, {0x115AF, 0x115AF}, {0x115B2, 0x115B7}, {0x115BC, 0x115BD},
    {0x115BF, 0x115C0}, {0x115DC, 0x115FF}, {0x11633, 0x1163A}, {0x1163D, 0x1163D},
    {0x1163F, 0x11640}, {0x11645, 0x1164F}, {0x1165A, 0x1165F}, {0x1166D, 0x1167F},
    {0x116AB, 0x116AB}, {0x116AD, 0x116AD}, {0x116B0, 0x116B5}, {0x116B7, 0x116B7},
    {0x116BA, 0x116BF}, {0x116CA, 0x116FF}, {0x1171B, 0x1171F}, {0x11722, 0x11725},
    {0x11727, 0x1172F}, {0x11747, 0x117FF}, {0x1182F, 0x11837}, {0x11839, 0x1183A},
    {0x1183C, 0x1189F}, {0x118F3, 0x118FE}, {0x11907, 0x11908}, {0x1190A, 0x1190B},
    {0x11914, 0x11914}, {0x11917, 0x11917}, {0x11930, 0x11930}, {0x11936, 0x11936},
    {0x11939, 0x1193C}, {0x1193E, 0x1193E}, {0x11943, 0x11943}, {0x11947, 0x1194F},
    {0x1195A, 0x1199F}, {0x119A8, 0x119A9}, {0x119D4, 0x119DB}, {0x119E0, 0x119E0},
    {0x119E5, 0x119FF}, {0x11A01, 0x11A0A}, {0x11A33, 0x11A38}, {0x11A3B, 0x11A3E},
    {0x11A47, 0x11A4F}, {0x11A51, 0x11A56}, {0x11A59, 0x11A5B}, {0x11A8A, 0x11A96},
    {0x11A98, 0x11A99}, {0x11AA3, 0x11AAF}, {0x11AF9, 0x11BFF}, {0x11C09, 0x11C09},
    {0x11C30, 0x11C3D}, {0x11C3F, 0x11C3F}, {0x11C46, 0x11C4F}, {0x11C6D, 0x11C6F},
    {0x11C90, 0x11CA8}, {0x11CAA, 0x11CB0}, {0x11CB2, 0x11CB3}, {0x11CB5, 0x11CFF},
    {0x11D07, 0x11D07}, {0x11D0A, 0x11D0A}, {0x11D31, 0x11D45}, {0x11D47, 0x11D4F},
    {0x11D5A, 0x11D5F}, {0x11D66, 0x11D66}, {0x11D69, 0x11D69}, {0x11D8F, 0x11D92},
    {0x11D95, 0x11D95}, {0x11D97, 0x11D97}, {0x11D99, 0x11D9F}, {0x11DAA, 0x11EDF},
    {0x11EF3, 0x11EF4}, {0x11EF9, 0x11FAF}, {0x11FB1, 0x11FBF}, {0x11FF2, 0x11FFE},
    {0x1239A, 0x123FF}, {0x1246F, 0x1246F}, {0x12475, 0x1247F}, {0x12544, 0x12F8F},
    {0x12FF3, 0x12FFF}, {0x1342F, 0x143FF}, {0x14647, 0x167FF}, {0x16A39, 0x16A3F},
    {0x16A5F, 0x16A5F}, {0x16A6A, 0x16A6D}, {0x16ABF, 0x16ABF}, {0x16ACA, 0x16ACF},
    {0x16AEE, 0x16AF4}, {0x16AF6, 0x16AFF}, {0x16B30, 0x16B36}, {0x16B46, 0x16B4F},
    {0x16B5A, 0x16B5A}, {0x16B62, 0x16B62}, {0x16B78, 0x16B7C}, {0x16B90, 0x16E3F},
    {0x16E9B, 0x16EFF}, {0x16F4B, 0x16F4F}, {0x16F88, 0x16F92}, {0x16FA0, 0x16FDF},
    {0x16FE4, 0x16FEF}, {0x16FF2, 0x16FFF}, {0x187F8, 0x187FF}, {0x18CD6, 0x18CFF},
    {0x18D09, 0x1AFEF}, {0x1AFF4, 0x1AFF4}, {0x1AFFC, 0x1AFFC}, {0x1AFFF, 0x1AFFF},
    {0x1B123, 0x1B14F}, {0x1B153, 0x1B163}, {0x1B168, 0x1B16F}, {0x1B2FC, 0x1BBFF},
    {0x1BC6B, 0x1BC6F}, {0x1BC7D, 0x1BC7F}, {0x1BC89, 0x1BC8F}, {0x1BC9A, 0x1BC9B},
    {0x1BC9D, 0x1BC9E}, {0x1BCA0, 0x1CF4F}, {0x1CFC4, 0x1CFFF}, {0x1D0F6, 0x1D0FF},
    {0x1D127, 0x1D128}, {0x1D165, 0x1D165}, {0x1D167, 0x1D169}, {0x1D16E, 0x1D182},
    {0x1D185, 0x1D18B}, {0x1D1AA, 0x1D1AD}, {0x1D1EB, 0x1D1FF}, {0x1D242, 0x1D244},
    {0x1D246, 0x1D2DF}, {0x1D2F4, 0x1D2FF}, {0x1D357, 0x1D35F}, {0x1D379, 0x1D3FF},
    {0x1D455, 0x1D455}, {0x1D49D, 0x1D49D}, {0x1D4A0, 0x1D4A1}, {0x1D4A3, 0x1D4A4},
    {0x1D4A7, 0x1D4A8}, {0x1D4AD, 0x1D4AD}, {0x1D4BA, 0x1D4BA}, {0x1D4BC, 0x1D4BC},
    {0x1D4C4, 0x1D4C4}, {0x1D506, 0x1D506}, {0x1D50B, 0x1D50C}, {0x1D515, 0x1D515},
    {0x1D51D, 0x1D51D}, {0x1D53A, 0x1D53A}, {0x1D53F, 0x1D53F}, {0x1D545, 0x1D545},
    {0x1D547, 0x1D549}, {0x1D551, 0x1D551}, {0x1D6A6, 0x1D6A7}, {0x1D7CC, 0x1D7CD},
    {0x1DA00, 0x1DA36}, {0x1DA3B, 0x1DA6C}, {0x1DA75, 0x1DA75}, {0x1DA84, 0x1DA84},
    {0x1DA8C, 0x1DEFF}, {0x1DF1F, 0x1E0FF}, {0x1E12D, 0x1E136}, {0x1E13E, 0x1E13F},
    {0x1E14A, 0x1E14D}, {0x1E150, 0x1E28F}, {0x1E2AE, 0x1E2BF}, {0x1E2EC, 0x1E2EF},
    {0x1E2FA, 0x1E2FE}, {0x1E300, 0x1E7DF}, {0x1E7E7, 0x1E7E7}, {0x1E7EC, 0x1E7EC},
    {0x1E7EF, 0x1E7EF}, {0x1E7FF, 0x1E7FF}, {0x1E8C5, 0x1E8C6}, {0x1E8D0, 0x1E8FF},
    {0x1E944, 0x1E94A}, {0x1E94C, 0x1E94F}, {0x1E95A, 0x1E95D}, {0x1E960, 0x1EC70},
    {0x1ECB5, 0x1ED00}, {0x1ED3E, 0x1EDFF}, {0x1EE04, 0x1EE04}, {0x1EE20, 0x1EE20},
    {0x1EE23, 0x1EE23}, {0x1EE25, 0x1EE26}, {0x1EE28, 0x1EE28}, {0x1EE33, 0x1EE33},
    {0x1EE38, 0x1EE38}, {0x1EE3A, 0x1EE3A}, {0x1EE3C, 0x1EE41}, {0x1EE43, 0x1EE46},
    {0x1EE48, 0x1EE48}, {0x1EE4A, 0x1EE4A}, {0x1EE4C, 0x1EE4C}, {0x1EE50, 0x1EE50},
    {0x1EE53, 0x1EE53}, {0x1EE55, 0x1EE56}, {0x1EE58, 0x1EE58}, {0x1EE5A, 0x1EE5A},
    {0x1EE5C, 0x1EE5C}, {0x1EE5E, 0x1EE5E}, {0x1EE60, 0x1EE60}, {0x1EE63, 0x1EE63},
    {0x1EE65, 0x1EE66}, {0x1EE6B, 0x1EE6B}, {0x1EE73, 0x1EE73}, {0x1EE78, 0x1EE78},
    {0x1EE7D, 0x1EE7D}, {0x1EE7F, 0x1EE7F}, {0x1EE8A, 0x1EE8A}, {0x1EE9C, 0x1EEA0},
    {0x1EEA4, 0x1EEA4}, {0x1EEAA, 0x1EEAA}, {0x1EEBC, 0x1EEEF}, {0x1EEF2, 0x1EFFF},
    {0x1F02C, 0x1F02F}, {0x1F094, 0x1F09F}, {0x1F0AF, 0x1F0B0}, {0x1F0C0, 0x1F0C0},
    {0x1F0D0, 0x1F0D0}, {0x1F0F6, 0x1F0FF}, {0x1F1AE, 0x1F1E5}, {0x1F203, 0x1F20F},
    {0x1F23C, 0x1F23F}, {0x1F249, 0x1F24F}, {0x1F252, 0x1F25F}, {0x1F266, 0x1F2FF},
    {0x1F6D8, 0x1F6DC}, {0x1F6ED, 0x1F6EF}, {0x1F6FD, 0x1F6FF}, {0x1F774, 0x1F77F},
    {0x1F7D9, 0x1F7DF}, {0x1F7EC, 0x1F7EF}, {0x1F7F1, 0x1F7FF}, {0x1F80C, 0x1F80F},
    {0x1F848, 0x1F84F}, {0x1F85A, 0x1F85F}, {0x1F888, 0x1F88F}, {0x1F8AE, 0x1F8AF},
    {0x1F8B2, 0x1F8FF}, {0x1FA54, 0x1FA5F}, {0x1FA6E, 0x1FA6F}, {0x1FA75, 0x1FA77},
    {0x1FA7D, 0x1FA7F}, {0x1FA87, 0x1FA8F}, {0x1FAAD, 0x1FAAF}, {0x1FABB, 0x1FABF},
    {0x1FAC6, 0x1FACF}, {0x1FADA, 0x1FADF}, {0x1FAE8, 0x1FAEF}, {0x1FAF7, 0x1FAFF},
    {0x1FB93, 0x1FB93}, {0x1FBCB, 0x1FBEF}, {0x1FBFA, 0x1FFFF}, {0x2A6E0, 0x2A6FF},
    {0x2B739, 0x2B73F}, {0x2B81E, 0x2B81F}, {0x2CEA2, 0x2CEAF}, {0x2EBE1, 0x2F7FF},
    {0x2FA1E, 0x2FFFF}, {0x3134B, 0x10FFFF},
};

bool is_escaped(char32_t cp) {
  auto it = std::upper_bound(std::begin(kEscaped), std::end(kEscaped), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(kEscaped) && cp <= std::prev(it)->last;
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Decodes one character at s[i]. Returns the code point and the bytes used;
// an ill-formed sequence gives U+FFFD for its maximal well-formed prefix
// (at least one byte), as Unicode recommends for replacement.
std::pair<char32_t, size_t> decode_utf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return {0xFFFD, 1};
  }
  size_t used = 1;
  for (size_t k = 0; k < need; ++k) {
    if (i + used >= s.size()) return {0xFFFD, used};
    const auto b = static_cast<uint8_t>(s[i + used]);
    const bool ok = k == 0 ? (b >= lo && b <= hi) : is_continuation(b);
    if (!ok) return {0xFFFD, used};
    cp = (cp << 6) | (b & 0x3F);
    ++used;
  }
  return {cp, used};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// \u{hex}: lower-case digits, no leading zeros.
void append_hex_escape(std::string& out, char32_t cp) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 20;
  while (shift > 0 && (cp >> shift) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kDigits[(cp >> shift) & 0xF]);
  out.push_back('}');
}

}  // namespace

std::string quote_panic_message(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < utf8.size();) {
    const auto [cp, used] = decode_utf8(utf8, i);
    i += used;
    switch (cp) {
      case U'\0': out += "\\0"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      default: break;
    }
    if (is_escaped(cp)) {
      append_hex_escape(out, cp);
    } else {
      append_utf8(out, cp);
    }
  }
  out.push_back('"');
  return out;
}

std::string join_error_text(uint64_t task_number, const JobOutcome& outcome) {
  switch (outcome.kind) {
    case JobOutcome::Kind::Cancelled:
      return "task " + std::to_string(task_number) + " was cancelled";
    case JobOutcome::Kind::Panicked:
      if (outcome.panic_message) {
        return "task " + std::to_string(task_number) + " panicked with message " +
               quote_panic_message(*outcome.panic_message);
      }
      return "task " + std::to_string(task_number) + " panicked";
    case JobOutcome::Kind::Finished:
      break;
  }
  return {};
}

// ---------------------------------------------------------------------------
// The runtime

namespace {

using Task = std::move_only_function<void()>;
using Then = std::move_only_function<void(JobOutcome)>;

struct QueuedTask {
  Task fn;
  Then watcher;  // empty unless the task is watched
  uint64_t number = 0;
};

struct QueuedJob {
  Task fn;
  Then then;
  uint64_t number = 0;
};

// Runs user code; whatever escapes it becomes the outcome. Forced unwinding
// (thread cancellation) is not ours to stop and goes on.
JobOutcome run_guarded(Task& fn) {
  JobOutcome out;
  try {
    if (fn) fn();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const std::exception& e) {
    out.kind = JobOutcome::Kind::Panicked;
    try {
      if (const char* what = e.what()) out.panic_message.emplace(what);
    } catch (...) {
      out.panic_message.reset();  // no memory for the text: report it without one
    }
  } catch (...) {
    out.kind = JobOutcome::Kind::Panicked;
  }
  return out;
}

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

struct Runtime::State {
  RuntimeConfig config;

  // The workers' side and the pool's side have a lock each, so that queueing
  // jobs, taking them and handing outcomes to the workers contend less.
  mutable std::mutex task_mu;
  std::condition_variable worker_cv;
  bool tasks_closed = false;  // set by shutdown
  std::deque<QueuedTask> tasks;
  unsigned workers = 0;       // live worker threads
  unsigned idle_workers = 0;  // workers waiting for a task (woken or not)
  unsigned spinning_workers = 0;        // workers looking for a task before they wait
  std::atomic<size_t> queued_tasks{0};  // tasks.size(), for the spinning workers

  mutable std::mutex pool_mu;
  std::condition_variable pool_cv;
  bool jobs_closed = false;  // set by shutdown
  std::deque<QueuedJob> jobs;
  unsigned pool_threads = 0;  // pool threads alive or being started
  unsigned pool_running = 0;  // pool threads that have entered their loop
  unsigned idle_pool = 0;     // pool threads waiting for a job (woken or not)
  unsigned spinning_pool = 0;          // pool threads looking for a job before they wait
  std::atomic<size_t> queued_jobs{0};  // jobs.size(), for the spinning pool threads
  std::atomic<bool> closing{false};

  // Queues a task, numbered first when `number_it`; false (and nothing
  // queued) after shutdown or without memory. A waiting worker is signalled
  // only when one is free for it: waiting threads that were already signalled
  // still count as idle until they take their task, hence the comparison with
  // the queue length.
  bool enqueue(QueuedTask& t, bool number_it) {
    bool wake = false;
    {
      std::lock_guard lock(task_mu);
      if (tasks_closed) return false;
      if (number_it) t.number = next_task_number();
      try {
        tasks.push_back(std::move(t));
      } catch (const std::bad_alloc&) {
        return false;
      }
      queued_tasks.store(tasks.size(), std::memory_order_release);
      // Tasks a spinning worker will take need no signal.
      const size_t uncovered = tasks.size() > spinning_workers ? tasks.size() - spinning_workers : 0;
      wake = uncovered > 0 && idle_workers >= uncovered;
    }
    if (wake) worker_cv.notify_one();
    return true;
  }

  // Hands an outcome to `then` as a task; after shutdown `then` is dropped.
  // A watcher is a task of its own and takes a number; the `then` of a job
  // resumes the work that waited for the job and takes none.
  void deliver(Then& then, JobOutcome outcome, bool own_task) {
    if (!then) return;
    QueuedTask t;
    try {
      t.fn = [then = std::move(then), outcome = std::move(outcome)]() mutable {
        then(std::move(outcome));
      };
    } catch (const std::bad_alloc&) {
      return;  // no memory for the continuation: the outcome is lost, as after shutdown
    }
    enqueue(t, own_task);  // on failure the continuation dies here, outside the lock
  }
};

namespace {

using State = Runtime::State;

// The start routine's argument: owns a reference to the state for as long as
// the thread runs.
struct ThreadStart {
  std::shared_ptr<State> state;
  bool pool = false;
};

// A thread that runs out of work looks for more for a short while before it
// waits: waking a waiting thread costs a system call on each side, and
// asynchronous calls arrive in bursts.
constexpr auto kSpin = std::chrono::microseconds(50);

template <class Ready>
void spin_briefly(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 0;; ++i) {
    if (ready()) return;
    VK_SPIN_PAUSE();
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return;
  }
}

void worker_loop(State& st) {
  std::unique_lock lock(st.task_mu);
  // Also runs when a forced unwind leaves the loop.
  struct Leave {
    State& st;
    std::unique_lock<std::mutex>& lock;
    ~Leave() {
      if (!lock.owns_lock()) lock.lock();
      --st.workers;
    }
  } leave{st, lock};
  for (;;) {
    if (!st.tasks_closed && st.tasks.empty()) {
      ++st.spinning_workers;
      lock.unlock();
      spin_briefly([&] {
        return st.queued_tasks.load(std::memory_order_acquire) != 0 || st.closing.load(std::memory_order_acquire);
      });
      lock.lock();
      --st.spinning_workers;
    }
    while (!st.tasks_closed && st.tasks.empty()) {
      ++st.idle_workers;
      st.worker_cv.wait(lock);
      --st.idle_workers;
    }
    if (st.tasks_closed) return;
    {
      QueuedTask t = std::move(st.tasks.front());
      st.tasks.pop_front();
      st.queued_tasks.store(st.tasks.size(), std::memory_order_release);
      lock.unlock();
      JobOutcome outcome = run_guarded(t.fn);
      t.fn = nullptr;  // the task's captures go before its watcher runs
      if (t.watcher) {
        outcome.task_number = t.number;
        st.deliver(t.watcher, std::move(outcome), true);
      }
    }  // whatever is left of the task is destroyed before the lock is taken
    lock.lock();
  }
}

void pool_loop(State& st) {
  std::unique_lock lock(st.pool_mu);
  struct Leave {
    State& st;
    std::unique_lock<std::mutex>& lock;
    ~Leave() {
      if (!lock.owns_lock()) lock.lock();
      --st.pool_running;
      --st.pool_threads;
    }
  } leave{st, lock};
  ++st.pool_running;
  for (;;) {
    const auto deadline = std::chrono::steady_clock::now() + st.config.keep_alive;
    if (!st.jobs_closed && st.jobs.empty()) {
      ++st.spinning_pool;
      lock.unlock();
      spin_briefly([&] {
        return st.queued_jobs.load(std::memory_order_acquire) != 0 || st.closing.load(std::memory_order_acquire);
      });
      lock.lock();
      --st.spinning_pool;
    }
    while (!st.jobs_closed && st.jobs.empty()) {
      ++st.idle_pool;
      st.pool_cv.wait_until(lock, deadline);
      --st.idle_pool;
      // A thread leaves only with the queue empty, in the same critical
      // section as its count goes down, so a queued job always has a thread.
      if (!st.jobs_closed && st.jobs.empty() && std::chrono::steady_clock::now() >= deadline) {
        return;
      }
    }
    if (st.jobs_closed) return;
    {
      QueuedJob j = std::move(st.jobs.front());
      st.jobs.pop_front();
      st.queued_jobs.store(st.jobs.size(), std::memory_order_release);
      lock.unlock();
      JobOutcome outcome = run_guarded(j.fn);
      j.fn = nullptr;  // free the job's input as soon as it has ended
      outcome.task_number = j.number;
      st.deliver(j.then, std::move(outcome), false);
    }
    lock.lock();
  }
}

void* thread_main(void* arg) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  pthread_setname_np(pthread_self(), kThreadName);
  if (start->pool) {
    pool_loop(*start->state);
  } else {
    worker_loop(*start->state);
  }
  return nullptr;
}

// Starts one detached runtime thread; 0 or the error number.
int start_thread(const std::shared_ptr<State>& state, bool pool) {
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) return rc;
  rc = pthread_attr_setstacksize(&attr, state->config.stack_size);
  if (rc == 0) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (rc == 0) {
    ThreadStart* start = new (std::nothrow) ThreadStart{state, pool};
    if (start == nullptr) {
      rc = ENOMEM;
    } else {
      pthread_t thread;
      rc = pthread_create(&thread, &attr, &thread_main, start);
      if (rc != 0) delete start;
    }
  }
  pthread_attr_destroy(&attr);
  return rc;
}

unsigned logical_processors() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1u : static_cast<unsigned>(std::min<long>(n, 4096));
}

}  // namespace

Runtime::Runtime(std::shared_ptr<State> state) : state_(std::move(state)) {}

Runtime::~Runtime() { shutdown(); }

std::expected<std::shared_ptr<Runtime>, std::string> Runtime::create(RuntimeConfig config) {
  if (config.workers == 0) config.workers = logical_processors();
  if (config.max_blocking == 0) return std::unexpected("runtime: max_blocking must be at least 1");
  // Kept within a year so that deadlines computed from it cannot overflow.
  config.keep_alive = std::clamp<std::chrono::milliseconds>(
      config.keep_alive, std::chrono::milliseconds::zero(), std::chrono::hours(24 * 365));
  std::shared_ptr<Runtime> rt;
  try {
    auto state = std::make_shared<State>();
    state->config = config;
    rt = std::make_shared<Runtime>(std::move(state));
  } catch (const std::bad_alloc&) {
    return std::unexpected("runtime: out of memory");
  }
  State& st = *rt->state_;
  {
    // Counted up front so that a worker which stops at once never sees the
    // count go below the ones still starting.
    std::lock_guard lock(st.task_mu);
    st.workers = config.workers;
  }
  for (unsigned i = 0; i < config.workers; ++i) {
    if (const int rc = start_thread(rt->state_, false); rc != 0) {
      {
        std::lock_guard lock(st.task_mu);
        st.workers -= config.workers - i;
      }
      rt->shutdown();  // the workers already started stop by themselves
      return std::unexpected(
          "runtime: failed to start a worker thread: " + os_error_text(rc));
    }
  }
  return rt;
}

bool Runtime::spawn(std::move_only_function<void()> task) {
  QueuedTask t{std::move(task), {}, 0};
  return state_->enqueue(t, true);  // when refused, `t` is destroyed outside the lock
}

bool Runtime::spawn_watched(std::move_only_function<void()> task,
                            std::move_only_function<void(JobOutcome)> watcher) {
  QueuedTask t{std::move(task), std::move(watcher), 0};
  return state_->enqueue(t, true);
}

std::expected<void, std::string> Runtime::spawn_blocking(
    std::move_only_function<void()> job, std::move_only_function<void(JobOutcome)> then) {
  State& st = *state_;
  QueuedJob j{std::move(job), std::move(then), 0};
  uint64_t number = 0;
  bool wake_idle = false;
  {
    std::lock_guard lock(st.pool_mu);
    if (st.jobs_closed) return {};  // cancelled: `j` is destroyed unrun on the way out
    number = next_task_number();
    j.number = number;
    try {
      st.jobs.push_back(std::move(j));
    } catch (const std::bad_alloc&) {
      return std::unexpected("runtime: out of memory");
    }
    st.queued_jobs.store(st.jobs.size(), std::memory_order_release);
    // Jobs a spinning pool thread will take need neither a signal nor a
    // new thread.
    const size_t uncovered = st.jobs.size() > st.spinning_pool ? st.jobs.size() - st.spinning_pool : 0;
    if (uncovered == 0) return {};
    wake_idle = st.idle_pool >= uncovered;
    if (!wake_idle) {
      if (st.pool_threads >= st.config.max_blocking) return {};  // waits for a free thread
      ++st.pool_threads;
    }
  }
  if (wake_idle) {
    st.pool_cv.notify_one();
    return {};
  }
  // pthread_create is slow; the lock is not held for it.
  const int rc = start_thread(state_, true);
  if (rc == 0) return {};

  QueuedJob dropped;
  {
    std::lock_guard lock(st.pool_mu);
    --st.pool_threads;
    auto it = std::find_if(st.jobs.begin(), st.jobs.end(),
                           [&](const QueuedJob& q) { return q.number == number; });
    // Taken by a thread meanwhile: it runs, nothing to report.
    if (it == st.jobs.end()) return {};
    // A temporary refusal leaves the job to a running thread, when there is
    // one: such a thread leaves only once the queue is empty.
    if (rc == EAGAIN && st.pool_running > 0) return {};
    dropped = std::move(*it);
    st.jobs.erase(it);
    st.queued_jobs.store(st.jobs.size(), std::memory_order_release);
  }
  return std::unexpected(
      "runtime: failed to start a blocking-pool thread: " + os_error_text(rc));
}

void Runtime::shutdown() {
  // The dropped work may hold the last owner of this Runtime: the state must
  // outlive it.
  const std::shared_ptr<State> state = state_;
  std::deque<QueuedTask> tasks;
  std::deque<QueuedJob> jobs;
  {
    std::lock_guard lock(state->pool_mu);
    if (state->jobs_closed) return;
    state->jobs_closed = true;
    state->closing.store(true, std::memory_order_release);
    jobs.swap(state->jobs);
    state->queued_jobs.store(0, std::memory_order_release);
  }
  // Closed second: an outcome handed over meanwhile is dropped with the tasks.
  {
    std::lock_guard lock(state->task_mu);
    state->tasks_closed = true;
    tasks.swap(state->tasks);
    state->queued_tasks.store(0, std::memory_order_release);
  }
  state->worker_cv.notify_all();
  state->pool_cv.notify_all();
  // The dropped work is destroyed here, outside the lock: its captures may
  // run any code, even code that calls back into the runtime.
}

unsigned Runtime::worker_count() const {
  std::lock_guard lock(state_->task_mu);
  return state_->workers;
}

unsigned Runtime::pool_threads() const {
  std::lock_guard lock(state_->pool_mu);
  return state_->pool_threads;
}

unsigned Runtime::idle_pool_threads() const {
  std::lock_guard lock(state_->pool_mu);
  return state_->idle_pool;
}

size_t Runtime::queued_jobs() const {
  std::lock_guard lock(state_->pool_mu);
  return state_->jobs.size();
}

}  // namespace vk::rt
