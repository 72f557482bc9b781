// The step and next-index tables, constant-initialised (complete before any code runs).
#include "AdpcmCodec.h"
#include "AdpcmCoderTables.h"

namespace {

// Expands NextIndex over every index and magnitude 0..7, so this public table and the coders'
// transition tables share one clamp; e.g. index 87 with magnitude 7 gives 87 + 8 = 95, stored as
// 88.
constexpr std::array<std::array<int32_t, 8>, ADPCM_STEP_COUNT> BuildNextIndex() {
    std::array<std::array<int32_t, 8>, ADPCM_STEP_COUNT> table{};
    for (int nIndex = 0; nIndex < ADPCM_STEP_COUNT; ++nIndex) {
        for (int m = 0; m < 8; ++m) {
            table[nIndex][m] = adpcm_detail::NextIndex(nIndex, m);
        }
    }
    return table;
}

}  // namespace

extern constexpr std::array<int32_t, ADPCM_STEP_COUNT> g_anAdpcmStep = adpcm_detail::anStep;

extern constexpr std::array<std::array<int32_t, 8>, ADPCM_STEP_COUNT> g_anAdpcmNextIndex =
    BuildNextIndex();

// Checks both ends of the copied step table at compile time.
static_assert(g_anAdpcmStep[0] == 7 && g_anAdpcmStep[ADPCM_MAX_INDEX] == 32767);
