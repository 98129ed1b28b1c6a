#include "plugin/VaroConstants.h"

#include <cmath>

namespace Varo
{
namespace
{
    std::array<float, dbToGainTableSize> makeDbToGainTable() noexcept
    {
        std::array<float, dbToGainTableSize> table {};
        for (int i = 0; i < dbToGainTableSize; ++i)
            table[(size_t) i] = std::pow (10.0f, ((float) (i - 1024) * 0.1f) / 20.0f);
        return table;
    }

    // Built during static initialisation, before the host calls into the module.
    const std::array<float, dbToGainTableSize> theDbToGainTable = makeDbToGainTable();
} // namespace

const std::array<float, dbToGainTableSize>& dbToGainTable() noexcept
{
    return theDbToGainTable;
}

float dbToGainLookup (float gainDb) noexcept
{
    const float position = (gainDb + 102.4f) * 10.0f;

    // Clamp before converting: a float outside the int range (or NaN) must not reach the cast.
    int index = 0;
    if (position >= (float) (dbToGainTableSize - 1))
        index = dbToGainTableSize - 1;
    else if (position > 0.0f)
        index = (int) position;

    return theDbToGainTable[(size_t) index];
}
} // namespace Varo
