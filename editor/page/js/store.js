// A small observable state shared by the panels. Keys in use:
//   bands       the band list at the current morph position ("interpolatedState")
//   spectrum    {input, output}, 64 values each in dB ("spectrumData")
//   presetName  the selected preset's name
//   preset      the selected preset's record (parsed preset JSON), or null
//   limiter     the safety clipper is working ("limiterActive")
//   bypass      the plug-in is bypassed ("bypassActive")
//   undo        {canUndo, canRedo}
//   mode        "play", or "edit" while a preset is edited
//   working     the edited preset {name, numPoints, states} while editing (its states change here,
//               its point values only in the edit panel)
//   modulationSuspended  modulation rests (a preset is being edited and not yet saved)
//   morph       the Morph parameter's value (0 to 127), whoever moved it
//   morphOffset          the morph modulation sum as last read (0 while the sidebar is closed)
//   modulationOffsets    {morph, gain, q, drive}: the four modulation sums as last read (null or
//                        zeros while the sidebar is closed)
//   sidechainConnected   a sidechain input is connected
//   modulatorsChanged    counts the plug-in's "modulatorsChanged" events
export function createStore(initial = {}) {
  const state = { ...initial };
  const subscribers = new Map();

  return {
    get: (key) => state[key],
    set(key, value) {
      state[key] = value;
      for (const fn of subscribers.get(key) || []) fn(value);
    },
    subscribe(key, fn) {
      if (!subscribers.has(key)) subscribers.set(key, new Set());
      subscribers.get(key).add(fn);
      return () => subscribers.get(key).delete(fn);
    },
  };
}
