-- Plays a saved session in Ardour's headless Lua tool for two and a half
-- seconds at a period of its own, in a loop when asked (the session holds
-- the loop's range), changing the period after a second when given one,
-- then prints where the transport stood.
--   ardour7-lua ardour-roll.lua DIR NAME PERIOD (loop|once) [PERIOD]
AudioEngine:set_backend("None (Dummy)", "", "")
AudioEngine:set_buffer_size(tonumber(arg[3]))
local s = load_session(arg[1], arg[2])
assert(s, "no session")
if arg[4] == "loop" then
	s:request_play_loop(true, true)
end
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
if arg[5] then
	ARDOUR.LuaAPI.usleep(1000000)
	AudioEngine:set_buffer_size(tonumber(arg[5]))
	ARDOUR.LuaAPI.usleep(1500000)
else
	ARDOUR.LuaAPI.usleep(2500000)
end
io.stderr:write("stood at " .. s:transport_sample() .. "\n")
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
close_session()
