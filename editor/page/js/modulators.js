// The four kinds of modulator as the plug-in's native functions know them: how each is added,
// removed, set up, routed and read, with the settings in the order its settings call takes them.
// The listing ("getModulators") gives every modulator with its "type" (0 to 3) and its settings.
import { normalisePoints } from "./mseg.js";

/** Where modulation goes: the target identifiers and the controls they move. */
export const targets = [["morph", "Morph"], ["gain", "Intensity"], ["q", "Sharpness"], ["drive", "Drive"]];

/** Note lengths of the tempo-synchronised settings (index = syncedNoteValue): 0.125 to 16 beats. */
export const noteValues = [[0, "1/32"], [1, "1/16"], [2, "1/8"], [3, "1/4"], [4, "1/2"], [5, "1 bar"], [6, "2 bars"], [7, "4 bars"]];

const num = (x, fallback) => (Number.isFinite(Number(x)) ? Number(x) : fallback);
const int = (x, fallback) => Math.trunc(num(x, fallback));
const bool = (x, fallback) => (typeof x === "boolean" ? x : fallback);

export const kinds = [
  {
    type: 0, key: "lfo", label: "LFO", title: "Low-frequency oscillator", bipolar: true,
    hint: "LFO: a repeating wave (sine, triangle, square or saw), in Hz or in time with the song.",
    add: "addModulator", remove: "removeModulator", configure: "setModulatorConfig",
    addTarget: "addModulatorTarget", removeTarget: "removeModulatorTarget", setDepth: "setModulatorTargetDepth",
    value: "getModulatorLfoValue",
    settings: (m) => ({
      rate: num(m.rate, 1), rateMode: int(m.rateMode, 0), syncedNoteValue: int(m.syncedNoteValue, 3),
      barCount: int(m.barCount, 1), transportSync: bool(m.transportSync, true), phaseOffset: num(m.phaseOffset, 0),
      waveform: int(m.waveform, 0), enabled: bool(m.enabled, true),
    }),
    configArgs: (id, s) => [id, s.rate, s.rateMode, s.syncedNoteValue, s.barCount, s.transportSync, s.phaseOffset, s.waveform, s.enabled],
  },
  {
    type: 1, key: "env", label: "ENV", title: "Envelope follower", bipolar: false,
    hint: "ENV, envelope follower: rises and falls with the level of the input or the sidechain.",
    add: "addEnvelopeFollower", remove: "removeEnvelopeFollower", configure: "setEnvelopeFollowerConfig",
    addTarget: "addEnvelopeFollowerTarget", removeTarget: "removeEnvelopeFollowerTarget", setDepth: "setEnvelopeFollowerTargetDepth",
    value: "getEnvelopeFollowerValue",
    settings: (m) => ({
      attackMs: num(m.attackMs, 10), releaseMs: num(m.releaseMs, 100), sensitivity: num(m.sensitivity, 1),
      detectionMode: int(m.detectionMode, 0), enabled: bool(m.enabled, true), audioSource: int(m.audioSource, 0),
      filterEnabled: bool(m.filterEnabled, false), filterType: int(m.filterType, 0), filterFrequency: num(m.filterFrequency, 100),
    }),
    configArgs: (id, s) => [id, s.attackMs, s.releaseMs, s.sensitivity, s.detectionMode, s.enabled, s.audioSource, s.filterEnabled, s.filterType, s.filterFrequency],
  },
  {
    type: 2, key: "seq", label: "SEQ", title: "Step sequencer", bipolar: false,
    hint: "SEQ, step sequencer: a row of up to 32 levels you draw, one per note length, gliding or stepping.",
    add: "addStepSequencer", remove: "removeStepSequencer", configure: "setStepSequencerConfig",
    addTarget: "addStepSequencerTarget", removeTarget: "removeStepSequencerTarget", setDepth: "setStepSequencerTargetDepth",
    value: "getStepSequencerValue",
    settings: (m) => {
      const values = Array.isArray(m.stepValues) ? m.stepValues : [];
      return {
        stepCount: int(m.stepCount, 16), glide: num(m.glide, 0.2), syncedNoteValue: int(m.syncedNoteValue, 1),
        transportSync: bool(m.transportSync, false), enabled: bool(m.enabled, true),
        // The listing gives the first stepCount values; the others play 0.5 until set.
        stepValues: [...Array(32).keys()].map((i) => Math.min(1, Math.max(0, num(values[i], 0.5)))),
      };
    },
    configArgs: (id, s) => [id, s.stepCount, s.glide, s.syncedNoteValue, s.transportSync, s.enabled],
  },
  {
    type: 3, key: "mseg", label: "MSEG", title: "Multi-segment envelope", bipolar: false,
    hint: "MSEG, multi-segment envelope: a shape you draw point by point, played once, looped or back and forth.",
    add: "addMSEG", remove: "removeMSEG", configure: "setMSEGConfig",
    addTarget: "addMSEGTarget", removeTarget: "removeMSEGTarget", setDepth: "setMSEGTargetDepth",
    value: "getMSEGValue",
    settings: (m) => ({
      durationMs: num(m.durationMs, 1000), syncedNoteValue: int(m.syncedNoteValue, 5), tempoSync: bool(m.tempoSync, false),
      transportSync: bool(m.transportSync, false), loopMode: int(m.loopMode, 1), enabled: bool(m.enabled, true),
      points: normalisePoints(m.points),
    }),
    configArgs: (id, s) => [id, s.durationMs, s.syncedNoteValue, s.tempoSync, s.transportSync, s.loopMode, s.enabled],
  },
];

export const kindOf = (type) => kinds.find((k) => k.type === type);

/** One listed modulator as the page keeps it: {id, kind, settings, targets: [{targetId, depth}]}. */
export function fromListing(entry) {
  const kind = kindOf(entry && entry.type);
  if (!kind || !Number.isInteger(entry.id)) return null;
  const targetList = Array.isArray(entry.targets) ? entry.targets : [];
  return {
    id: entry.id,
    kind,
    settings: kind.settings(entry),
    targets: targetList
      .filter((t) => t && typeof t.targetId === "string")
      .map((t) => ({ targetId: t.targetId, depth: num(t.depth, 0) })),
  };
}
