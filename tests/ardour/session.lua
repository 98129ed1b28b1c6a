-- A headless Ardour session (dummy backend, its sine-wave input) with the plug-in on a stereo
-- track: prints the plug-in's parameter count and the track's peak level at two output gains.
local session_dir = os.getenv ("VARO_ARDOUR_SESSION")
local be = AudioEngine:set_backend ("None (Dummy)", "", "")
be:set_device_name ("Sine Wave")
local s = create_session (session_dir, "varo", 48000)
assert (s, "no session")

local track = s:new_audio_track (2, 2, nil, 1, "T", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
local proc = ARDOUR.LuaAPI.new_plugin (s, "Varo Pro", ARDOUR.PluginType.VST3, "")
assert (not proc:isnil (), "plug-in not found")
track:add_processor_by_index (proc, 0, nil, true)
track:input ():disconnect_all (nil)
track:input ():audio (0):connect ("system:capture_1")
track:input ():audio (1):connect ("system:capture_2")
track:monitoring_control ():set_value (ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)

local plugin = proc:to_insert ():plugin (0)
print ("parameters " .. plugin:parameter_count ())
print ("name " .. plugin:name ())

-- "Output Gain" is the sixth parameter; Ardour speaks normalised values for VST3.
local function level_at (normalised)
    ARDOUR.LuaAPI.set_processor_param (proc, 5, normalised)
    os.execute ("sleep 1")
    track:peak_meter ():reset_max ()
    os.execute ("sleep 1")
    return track:peak_meter ():meter_level (0, ARDOUR.MeterType.MeterPeak)
end

print (string.format ("level0 %.2f", level_at (0.5)))
print (string.format ("levelMinus6 %.2f", level_at (0.375)))
s:save_state ("", false, false, false, false, false)
close_session ()
