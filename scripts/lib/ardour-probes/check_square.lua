ardour {
	["type"]    = "dsp",
	name        = "Check Square",
	category    = "Utility",
	license     = "GPLv3",
	author      = "Merivane checks",
	description = [[A square wave of level 0.5 on the left channel alone, the right alone, then both, two seconds each, over and over; its shared memory's first value says which (0, 1, 2)]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local t = 0

function dsp_init (r)
	rate = r
	self:shmem ():allocate (1)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local phase = math.floor (t / (2 * rate)) % 3
	for c = 1, 2 do
		local o = outs[c]:array ()
		local on = phase == 2 or phase == c - 1
		for i = 1, n_samples do
			o[i] = on and ((math.floor ((t + i - 1) / 24) % 2 == 0) and 0.5 or -0.5) or 0
		end
	end
	self:shmem ():to_float (0):array ()[1] = phase
	t = t + n_samples
end
