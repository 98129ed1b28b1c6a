#pragma once

namespace Varo
{
/** A modulation state (saved with a project or in a preset) holds at most this many modulators of
    each kind, each with at most this many targets; a multi-segment envelope at most maxMsegPoints
    points and a step sequencer at most maxStepValuesRead step values. A state beyond these is not one
    this plug-in wrote and is refused whole. Constants only: a host may include this without the
    engine. */
inline constexpr int maxModulatorsPerKind = 64;
inline constexpr int maxTargetsPerModulator = 64;
inline constexpr int maxStepValuesRead = 256;
inline constexpr int maxMsegPoints = 64;
} // namespace Varo
