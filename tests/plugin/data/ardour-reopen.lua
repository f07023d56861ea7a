-- Reopens a saved session and prints the plug-in's host parameters 1 and 6
-- as Ardour restored them.
--   ardour7-lua ardour-reopen.lua DIR NAME
local function say(...)
	local t = {}
	for _, v in ipairs({...}) do t[#t + 1] = tostring(v) end
	io.stderr:write(table.concat(t, " ") .. "\n")
end
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session(arg[1], arg[2])
assert(s, "no session")
local p = s:route_by_name("T"):nth_plugin(1)
assert(not p:isnil(), "plug-in missing after reopening")
say(string.format("parameters %.4f %.4f", ARDOUR.LuaAPI.get_processor_param(p, 1, true),
	ARDOUR.LuaAPI.get_processor_param(p, 6, true)))
close_session()
