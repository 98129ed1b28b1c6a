#pragma once

#include "modulation/ModulationCommon.h"
#include "modulation/ModulationLimits.h"

namespace Varo
{
/** Curve types: 0 linear, 1 power, 2 inverse power, 3 S-curve, 4 step; any other value is linear.
    A point's curve shapes the segment that starts at it. */
struct MsegPoint
{
    float time = 0.0f;
    float value = 0.0f;
    int curveType = 0;
    float curveTension = 0.0f;
};

std::vector<MsegPoint> defaultMsegPoints();

/** A multi-segment envelope's settings as received; the point list is kept in the order given. */
struct MsegConfig
{
    int id = 0;
    std::vector<MsegPoint> points = defaultMsegPoints();
    float durationMs = 1000.0f;
    int syncedNoteValue = 5;
    bool tempoSync = true;
    bool transportSync = true;
    int loopMode = 1;               // 0 one-shot, 1 loop, 2 ping-pong
    bool enabled = true;
    std::vector<ModulationTarget> targets;
    std::string unknownKeys;        // JSON object text of the keys a state held that this version does not read
};

struct Mseg
{
    std::vector<MsegPoint> points = defaultMsegPoints();   // sorted by time, first 0, last 1
    float durationMs = 1000.0f;
    int syncedNoteValue = 5;
    bool tempoSync = false;
    bool transportSync = false;
    int loopMode = 1;
    bool enabled = true;
    float phase = 0.0f;
    float value = 0.0f;
    bool reversing = false;
    bool finished = false;

    /** Clamped copies of everything but the points; a looping mode clears finished. */
    void applySettings (const MsegConfig& config) noexcept;

    void advanceMseg (float elapsedSeconds, double bpm, double ppqPosition, bool isPlaying) noexcept;

    float evaluateMseg (float phase) const noexcept;
    int getMsegSegmentIndex (float phase) const noexcept;
};

struct MsegModulator
{
    MsegConfig config;
    Mseg runtime;
};

int getMsegSegmentIndex (const std::vector<MsegPoint>& points, float phase) noexcept;
float evaluateMseg (const std::vector<MsegPoint>& points, float phase) noexcept;

/** The runtime list for a received one: non-finite times and values become 0, tensions are
    limited to -1..1, then sorted by time and normalised; an empty list gives the default two points. */
void replaceMsegPoints (std::vector<MsegPoint>& runtimePoints, const std::vector<MsegPoint>& newPoints);

/** Empty becomes the default two points; otherwise the first time is 0 and, with two or more points, the last is 1. */
void normaliseMsegPoints (std::vector<MsegPoint>& points);

/** Non-finite times and values become 0, then a sort by time (stable, so equal times keep their order). */
void sortMsegPoints (std::vector<MsegPoint>& points);

/** The clamps of a point edited or inserted one at a time: time and value 0..1, tension -1..1. */
MsegPoint clampMsegPoint (MsegPoint point) noexcept;
} // namespace Varo
