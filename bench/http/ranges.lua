-- wrk script: every request asks for a random byte range of the served file.
-- Arguments after "--": <file size in bytes> <range length in bytes>.

local size, length

function init(args)
    size = tonumber(args[1])
    length = tonumber(args[2])
    -- Different threads must not replay the same sequence.
    math.randomseed(os.time() + tonumber(tostring({}):sub(8), 16))
end

function request()
    local first = math.random(0, size - length)
    return wrk.format("GET", nil, { Range = "bytes=" .. first .. "-" .. (first + length - 1) })
end

function done(summary, latency, requests)
    local errors = summary.errors
    io.write(string.format("RESULT requests=%d bytes=%d duration_us=%d errors=%d\n",
        summary.requests, summary.bytes, summary.duration,
        errors.connect + errors.read + errors.write + errors.status + errors.timeout))
end
