/*
 * Turns processor state into JavaScript that calls the page's backend event emitter, one call per
 * event. ScriptWriter writes each payload as JSON inside a single-quoted script argument, escaping
 * for JSON and for that argument in a single pass. sendPageEvents is run once per tick: it drains
 * logs, forwards changed flags, samples the spectra and always reports the limiter and bypass
 * states to the sink, which either emits each script or batches them with EventScriptBatch.
 */
#include "editor/PageEvents.h"

#include "editor/ResourceProvider.h"
#include "platform/JsonInput.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetJson.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace Varo
{
namespace
{
    const juce::Identifier nameKey { "name" }, dataKey { "data" };
} // namespace

namespace
{
    // JSON of a payload, written straight into the script: every back-slash or single quote the
    // JSON holds is escaped for the single-quoted argument as it is written.
    struct ScriptWriter
    {
        std::string& out;

        void raw (char c)
        {
            // Only these two characters could end the single-quoted argument or start an escape in
            // it, so every byte passes through here, JSON escapes included.
            if (c == '\\' || c == '\'')
                out += '\\';
            out += c;
        }

        void raw (const char* text)
        {
            while (*text != 0)
                raw (*text++);
        }

        void number (double value)
        {
            // JSON has no NaN or Infinity, so such a value is written as null rather than as text
            // the page's parser would reject.
            if (! std::isfinite (value))
                return raw ("null");

            // The shortest text that reads back as exactly this double.
            char buffer[32];
            // 32 bytes hold the longest shortest-form double, so the call never runs out of room;
            // 0.1 is written "0.1", not 0.1000000000000000055.
            const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value);
            out.append (buffer, result.ptr);
        }

        void string (const juce::String& text)
        {
            raw ('"');
            const auto* utf8 = text.toRawUTF8();
            for (size_t i = 0, n = text.getNumBytesAsUTF8(); i < n; ++i)
            {
                const auto c = (unsigned char) utf8[i];
                switch (c)
                {
                    // Written through raw, so a quote in the text becomes \" in the JSON and \\"
                    // in the script, which the single-quoted literal reads back as \".
                    case '"':  raw ("\\\""); break;
                    case '\\': raw ("\\\\"); break;
                    case '\n': raw ("\\n"); break;
                    case '\r': raw ("\\r"); break;
                    case '\t': raw ("\\t"); break;
                    default:
                        if (c < 0x20)
                        {
                            char escape[8];
                            std::snprintf (escape, sizeof (escape), "\\u%04x", c);
                            raw (escape);
                        }
                        else
                        {
                            raw ((char) c);
                        }
                }
            }
            raw ('"');
        }

        void value (const juce::var& v)
        {
            if (v.isBool())
                return raw ((bool) v ? "true" : "false");
            // Whole numbers go out as integers, with no fraction or exponent.
            if (v.isInt() || v.isInt64())
                return raw (std::to_string ((juce::int64) v).c_str());
            if (v.isDouble())
                return number ((double) v);
            if (v.isString())
                return string (v.toString());

            if (const auto* array = v.getArray())
            {
                raw ('[');
                for (int i = 0; i < array->size(); ++i)
                {
                    if (i > 0)
                        raw (',');
                    value (array->getReference (i));
                }
                return raw (']');
            }

            if (const auto* object = v.getDynamicObject())
            {
                raw ('{');
                bool first = true;
                // The members a TextNamedObject holds by their text too, in their places.
                Platform::forEachMember (*object, [this, &first] (const Platform::JsonMemberName& name, const juce::var& member)
                {
                    if (! first)
                        raw (',');
                    first = false;
                    string (name.toString());
                    raw (':');
                    value (member);
                });
                return raw ('}');
            }

            // Void, undefined and any kind not handled above become null, so the JSON is always
            // complete.
            raw ("null");
        }
    };
} // namespace

namespace
{
    void appendEventScript (std::string& out, const juce::Identifier& eventId, const juce::var& payload)
    {
        // The result has the form window.__JUCE__.backend.emitByBackend("id", '{...}'); with the
        // id taken as it stands and the payload escaped by ScriptWriter.
        out += "window.__JUCE__.backend.emitByBackend(\"";
        out += eventId.toString().toStdString();
        out += "\", '";
        ScriptWriter writer { out };
        writer.value (payload);
        out += "');";
    }
} // namespace

juce::String eventScript (const juce::Identifier& eventId, const juce::var& payload)
{
    std::string script;
    appendEventScript (script, eventId, payload);
    return juce::String::fromUTF8 (script.data(), (int) script.size());
}

void EventScriptBatch::emit (const juce::Identifier& eventId, const juce::var& payload)
{
    // A listener that throws must not keep the later events from the page: its error is thrown
    // again on its own, where the page's error handling sees it.
    script += "try{";
    appendEventScript (script, eventId, payload);
    // setTimeout rethrows the error on its own task, so the next try block in the batch still
    // runs.
    script += "}catch(e){setTimeout(()=>{throw e;});}\n";
}

juce::String EventScriptBatch::take()
{
    // Clearing afterwards starts the next batch empty; a batch with no events gives an empty
    // string.
    auto text = juce::String::fromUTF8 (script.data(), (int) script.size());
    script.clear();
    return text;
}

void sendPageEvents (VaroAudioProcessor& processor, EventSink& sink, bool pageLoaded)
{
    // Events sent before the page's listeners exist reach nobody; lines and flags wait instead.
    if (! pageLoaded)
        return;

    for (const auto& line : processor.drainBackendLogs())
        sink.emit (PageEvents::backendLog, line);

    // The flag is lowered before the copy (a list published meanwhile is in the copy, or raises it
    // again) and raised again when the list is busy, for the next tick.
    if (processor.interpolatedStateChanged.exchange (false))
    {
        juce::Array<EqPoint> bands;

        // Copies only when the list is not being written; on failure no event goes out and the
        // flag is raised again.
        if (processor.tryCopyInterpolatedBands (bands))
        {
            juce::Array<juce::var> list;
            list.ensureStorageAllocated (bands.size());
            for (const auto& band : bands)
                list.add (pointToVar (band));
            sink.emit (PageEvents::interpolatedState, list);
        }
        else
        {
            processor.interpolatedStateChanged.store (true);
        }
    }

    if (processor.presetChanged.exchange (false))
    {
        const auto name = processor.getCurrentPresetName();
        // The payload is {"name": ..., "data": preset JSON string}; an empty name is still sent,
        // with whatever getPresetJson answers for it.
        auto* object = new juce::DynamicObject();
        object->setProperty (nameKey, name);
        object->setProperty (dataKey, processor.presetManager.getPresetJson (name));
        sink.emit (PageEvents::presetChanged, juce::var (object));
    }

    if (processor.modulatorsChanged.exchange (false))
        sink.emit (PageEvents::modulatorsChanged, true);

    std::array<float, 64> input {}, output {};
    size_t numInput = 0, numOutput = 0;

    // tryEnter never waits: while the audio side holds the lock this tick sends no spectrum, and
    // since no flag records the miss, the next successful try sends fresh data.
    if (processor.spectrumLock.tryEnter())
    {
        // At most 64 values per side are copied into these stack arrays, so a longer spectrum is
        // cut and a shorter one sends only its own size.
        numInput = juce::jmin (input.size(), processor.inputSpectrum.size());
        numOutput = juce::jmin (output.size(), processor.outputSpectrum.size());
        std::copy_n (processor.inputSpectrum.begin(), numInput, input.begin());
        std::copy_n (processor.outputSpectrum.begin(), numOutput, output.begin());
        processor.spectrumLock.exit();

        sink.emit (PageEvents::spectrumData, ResourceProvider::spectraToVar (input.data(), numInput, output.data(), numOutput));
    }

    // The limiter and bypass states go out on every loaded tick, changed or not.
    sink.emit (PageEvents::limiterActive, processor.limiterActive.load());

    sink.emit (PageEvents::bypassActive, isOn (*processor.parameterSet.bypass));
}
} // namespace Varo
