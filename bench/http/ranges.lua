-- wrk script: every request asks for a random byte range of the served file, or of a random
-- one of several files of the same size.
-- Arguments after "--": <file size in bytes> <range length in bytes> [<path>...]; without
-- paths every request goes to the URL wrk was given.

local size, length, paths

function init(args)
    size = tonumber(args[1])
    length = tonumber(args[2])
    paths = {}
    for i = 3, #args do
        paths[#paths + 1] = args[i]
    end
    -- Different threads must not replay the same sequence.
    math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
end

function request()
    local first = math.random(0, size - length)
    local path = #paths > 0 and paths[math.random(1, #paths)] or nil
    return wrk.format("GET", path, { Range = "bytes=" .. first .. "-" .. (first + length - 1) })
end

function done(summary, latency, requests)
    local errors = summary.errors
    io.write(string.format("RESULT requests=%d bytes=%d duration_us=%d errors=%d p50_us=%d p99_us=%d\n",
        summary.requests, summary.bytes, summary.duration,
        errors.connect + errors.read + errors.write + errors.status + errors.timeout,
        latency:percentile(50), latency:percentile(99)))
end
