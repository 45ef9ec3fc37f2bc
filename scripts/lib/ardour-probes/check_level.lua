ardour {
	["type"]    = "dsp",
	name        = "Check Level",
	category    = "Utility",
	license     = "GPLv3",
	author      = "Merivane checks",
	description = [[The RMS level of each channel over the last half second, as the first two values of its shared memory; the signal passes unchanged]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

local rate = 48000
local count = 0
local sum = { 0, 0 }

function dsp_init (r)
	rate = r
	self:shmem ():allocate (2)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	for c = 1, 2 do
		local a = ins[c]:array ()
		for i = 1, n_samples do
			sum[c] = sum[c] + a[i] * a[i]
		end
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	count = count + n_samples
	if count >= rate / 2 then
		local ctrl = self:shmem ():to_float (0):array ()
		ctrl[1] = math.sqrt (sum[1] / count)
		ctrl[2] = math.sqrt (sum[2] / count)
		count = 0
		sum = { 0, 0 }
	end
end
