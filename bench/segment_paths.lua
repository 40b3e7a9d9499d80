-- wrk script: each request asks for the next path of a file (one per line),
-- the threads taking turns, so no path is asked for twice until the list runs
-- out. Used for cold runs, where every request must find nothing cached.
--   wrk -t <threads> ... -s bench/segment_paths.lua <url> -- <paths file> <threads>
local threads = {}
local count = 0

function setup(thread)
  thread:set("id", count)
  count = count + 1
  table.insert(threads, thread)
end

function init(args)
  paths = {}
  for line in io.lines(args[1]) do paths[#paths + 1] = line end
  stride = tonumber(args[2])
  next_index = id + 1
  wrapped = 0
end

function request()
  local path = paths[next_index]
  next_index = next_index + stride
  if next_index > #paths then
    next_index = id + 1
    wrapped = wrapped + 1
  end
  return wrk.format(nil, path)
end

function done(summary, latency, requests)
  local wraps = 0
  for _, thread in ipairs(threads) do wraps = wraps + thread:get("wrapped") end
  if wraps > 0 then io.stderr:write("segment_paths: the path list ran out " .. wraps .. " time(s)\n") end
end
