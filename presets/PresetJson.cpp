#include "presets/PresetJson.h"

#include <cmath>
#include <limits>

namespace Varo
{
namespace
{
    const juce::Identifier presetKey { "preset" };
    const juce::Identifier nameKey { "name" };
    const juce::Identifier categoryPathKey { "categoryPath" };
    const juce::Identifier numPointsKey { "numPoints" };
    const juce::Identifier statesKey { "states" };
    const juce::Identifier modulationKey { "modulation" };
    const juce::Identifier freqKey { "freq" };
    const juce::Identifier qKey { "q" };
    const juce::Identifier gainKey { "gain" };
    const juce::Identifier driveKey { "drive" };
    const juce::Identifier satTypeKey { "satType" };

    // Narrowing a double outside the float range is undefined behaviour, and documents are outside input.
    float narrowToFloat (double value) noexcept
    {
        constexpr auto maxFloat = (double) std::numeric_limits<float>::max();

        if (std::isfinite (value))
            return (float) juce::jlimit (-maxFloat, maxFloat, value);

        return (float) value;
    }

    int toInt (const juce::var& value) noexcept
    {
        if (value.isDouble())
        {
            const auto d = (double) value;

            if (std::isnan (d))
                return 0;

            return (int) juce::jlimit ((double) std::numeric_limits<int>::min(),
                                       (double) std::numeric_limits<int>::max(),
                                       d);
        }

        return (int) value;
    }

    juce::var pointToVar (const EqPoint& point)
    {
        auto* object = new juce::DynamicObject();
        object->setProperty (freqKey, (double) point.freq);
        object->setProperty (qKey, (double) point.q);
        object->setProperty (gainKey, (double) point.gain);
        object->setProperty (driveKey, (double) point.drive);
        object->setProperty (satTypeKey, satTypeToString (point.satType));
        return juce::var (object);
    }

    EqPoint pointFromVar (const juce::var& element)
    {
        EqPoint point;

        if (auto* object = element.getDynamicObject())
        {
            const auto& props = object->getProperties();
            point.freq = narrowToFloat ((double) props.getWithDefault (freqKey, 1000.0));
            point.q = narrowToFloat ((double) props.getWithDefault (qKey, 1.0));
            point.gain = narrowToFloat ((double) props.getWithDefault (gainKey, 0.0));
            point.drive = narrowToFloat ((double) props.getWithDefault (driveKey, 0.0));
            point.satType = satTypeFromString (props.getWithDefault (satTypeKey, "none").toString());
        }

        return point;
    }

    juce::var categoryPathToVar (const juce::StringArray& categoryPath)
    {
        juce::Array<juce::var> array;

        for (const auto& piece : categoryPath)
            array.add (piece);

        return juce::var (array);
    }

    juce::String wrapAsDocument (juce::DynamicObject* inner)
    {
        auto* outer = new juce::DynamicObject();
        outer->setProperty (presetKey, juce::var (inner));
        return juce::JSON::toString (juce::var (outer), juce::JSON::FormatOptions{});
    }
} // namespace

int32_t satTypeFromString (const juce::String& name)
{
    static const char* const names[] = { "tanh", "softclip", "hardclip", "tube" };

    for (int i = 0; i < (int) std::size (names); ++i)
        if (name.equalsIgnoreCase (names[i]))
            return i + 1;

    return 0;
}

juce::String satTypeToString (int32_t code)
{
    switch (code)
    {
        case 1: return "tanh";
        case 2: return "softclip";
        case 3: return "hardclip";
        case 4: return "tube";
        default: return "none";
    }
}

bool isPlayable (const Preset& preset) noexcept
{
    if (preset.numPoints <= 0 || preset.states.size() < 2)
        return false;

    for (const auto& state : preset.states)
        if (state.size() != preset.numPoints)
            return false;

    return true;
}

juce::var statesToVar (const juce::Array<juce::Array<EqPoint>>& states)
{
    juce::Array<juce::var> stateArray;
    stateArray.ensureStorageAllocated (states.size());

    for (const auto& state : states)
    {
        juce::Array<juce::var> pointArray;
        pointArray.ensureStorageAllocated (state.size());

        for (const auto& point : state)
            pointArray.add (pointToVar (point));

        stateArray.add (juce::var (pointArray));
    }

    return juce::var (stateArray);
}

juce::String presetToJson (const Preset& preset)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty (nameKey, preset.name);
    inner->setProperty (categoryPathKey, categoryPathToVar (preset.categoryPath));
    inner->setProperty (numPointsKey, (int) preset.numPoints);
    inner->setProperty (statesKey, statesToVar (preset.states));

    if (! preset.modulation.isVoid())
        inner->setProperty (modulationKey, preset.modulation);

    return wrapAsDocument (inner);
}

juce::String workingPresetToJson (const Preset& preset)
{
    auto* inner = new juce::DynamicObject();
    inner->setProperty (nameKey, preset.name);
    inner->setProperty (numPointsKey, (int) preset.numPoints);
    inner->setProperty (categoryPathKey, categoryPathToVar (preset.categoryPath));
    inner->setProperty (statesKey, statesToVar (preset.states));
    return wrapAsDocument (inner);
}

juce::var editedPresetToVar (const Preset& preset)
{
    auto* object = new juce::DynamicObject();
    object->setProperty (nameKey, preset.name);
    object->setProperty (numPointsKey, (int) preset.numPoints);
    object->setProperty (statesKey, statesToVar (preset.states));
    return juce::var (object);
}

std::optional<Preset> parsePresetJson (const juce::String& text)
{
    if (text.isEmpty())
        return std::nullopt;

    const auto document = juce::JSON::parse (text);

    if (document.getDynamicObject() == nullptr)
        return std::nullopt;

    const auto body = document.getProperty (presetKey, {});
    auto* object = body.getDynamicObject();

    if (object == nullptr)
        return std::nullopt;

    const auto& props = object->getProperties();
    Preset preset;
    preset.name = props.getWithDefault (nameKey, "Unnamed").toString();
    preset.numPoints = toInt (props.getWithDefault (numPointsKey, 0));

    if (const auto* states = props.getVarPointer (statesKey); states != nullptr && states->isArray())
    {
        preset.states.ensureStorageAllocated (states->size());

        for (const auto& stateVar : *states->getArray())
        {
            juce::Array<EqPoint> state;

            if (const auto* points = stateVar.getArray())
            {
                state.ensureStorageAllocated (points->size());

                for (const auto& pointVar : *points)
                    state.add (pointFromVar (pointVar));
            }

            preset.states.add (std::move (state));
        }
    }

    if (const auto* modulation = props.getVarPointer (modulationKey); modulation != nullptr && ! modulation->isVoid())
        preset.modulation = *modulation;

    return preset;
}
} // namespace Varo
